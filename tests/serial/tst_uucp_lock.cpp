// UUCP lock files, through the POSIX backend on real pseudo-terminals. Each
// test has its own lock folder, so the machine's /run/lock plays no part.

#include "serial/line_backend.h"
#include "serial/open_failure.h"
#include "serial/posix_line.h"
#include "serial/uucp_lock.h"
#include "tests/support/lock_files.h"
#include "tests/support/pty.h"
#include "tests/support/qtest_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using quorvane::serial::findLockHolder;
using quorvane::serial::LineBackend;
using quorvane::serial::lockFileNameFor;
using quorvane::serial::makePosixLine;
using quorvane::serial::UucpLock;
using quorvane::testing::LiveProcess;
using quorvane::testing::lockText;
using quorvane::testing::Pty;
using quorvane::testing::writeFile;
namespace posix = quorvane::posix;

namespace {

// The contents of the file at `path`, not following a symbolic link;
// std::nullopt when there is no regular file.
std::optional<std::string> regularFileContents(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

bool exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The id of a process that has ended and been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

} // namespace

class UucpLockTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lockNameFollowsTheResolvedPath_data();
    void lockNameFollowsTheResolvedPath();
    void ourLockLastsWhileOpen_data();
    void ourLockLastsWhileOpen();
    void liveForeignLockRefusesTheConnect();
    void byIdLinkAndItsTargetShareOneLock();
    void staleLockIsTakenOver_data();
    void staleLockIsTakenOver();
    void unwritableFolderStillConnects_data();
    void unwritableFolderStillConnects();
    void plantedLinkIsNotFollowed_data();
    void plantedLinkIsNotFollowed();
    void plantedDirectoryIsLeftAlone();
    void refusedOpenLeavesLocksAsTheyWere_data();
    void refusedOpenLeavesLocksAsTheyWere();
    void onlyOurOwnLockIsRemoved();

private:
    [[nodiscard]] std::string folder() const { return dir_->path().toStdString(); }
    [[nodiscard]] std::string lockPath() const { return folder() + "/" + lockName_; }
    // A process that lives until cleanup(); its id, or 0 when none started.
    pid_t startLiveProcess();
    // No file but the lock (if any) is left in the folder: no temporary one.
    [[nodiscard]] QStringList folderEntries() const {
        return QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    std::unique_ptr<Pty> pty_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LiveProcess> live_;
    std::string lockName_;
};

void UucpLockTest::init() {
    pty_ = std::make_unique<Pty>();
    QVERIFY2(pty_->ok(), pty_->error().c_str());
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const std::string slave = pty_->slavePath();
    QVERIFY(slave.starts_with("/dev/pts/"));
    lockName_ = "LCK..pts_" + slave.substr(std::string("/dev/pts/").size());
}

void UucpLockTest::cleanup() {
    live_.reset();
    dir_.reset();
    pty_.reset();
}

pid_t UucpLockTest::startLiveProcess() {
    live_ = std::make_unique<LiveProcess>();
    return static_cast<pid_t>(live_->pid());
}

void UucpLockTest::lockNameFollowsTheResolvedPath_data() {
    // Written with {pts} for the slave's number and {tmp} for the test's
    // folder, which exist only once init() has run.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name"); // empty: no lock name

    QTest::newRow("pty slave") << "/dev/pts/{pts}"
                               << "LCK..pts_{pts}";
    QTest::newRow("link to the slave") << "{tmp}/absolute-link"
                                       << "LCK..pts_{pts}";
    QTest::newRow("relative link") << "{tmp}/relative-link"
                                   << "LCK..pts_{pts}";
    QTest::newRow("link to a link") << "{tmp}/link-to-link"
                                    << "LCK..pts_{pts}";
    QTest::newRow("dots in the path") << "/dev/./pts/../pts/{pts}"
                                      << "LCK..pts_{pts}";
    QTest::newRow("/dev/null through a link") << "{tmp}/null-link"
                                              << "LCK..null";
    QTest::newRow("file outside /dev") << "{tmp}/plain-file" << QString();
    QTest::newRow("/dev itself") << "/dev" << QString();
    QTest::newRow("missing") << "/dev/quorvane-no-such-port" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void UucpLockTest::lockNameFollowsTheResolvedPath() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    const QString slave = QString::fromStdString(pty_->slavePath());
    const QString tmp = dir_->path();
    QVERIFY(QFile::link(slave, tmp + "/absolute-link"));
    QCOMPARE(::symlink(("../../.." + slave).toUtf8().constData(),
                       (tmp + "/relative-link").toUtf8().constData()),
             0);
    QVERIFY(QFile::link("/dev/null", tmp + "/null-link"));
    QVERIFY(QFile::link(tmp + "/absolute-link", tmp + "/link-to-link"));
    QVERIFY(writeFile(tmp.toStdString() + "/plain-file", "x"));
    const auto expand = [&](QString text) {
        return text.replace("{pts}", slave.section('/', -1)).replace("{tmp}", tmp);
    };

    const std::optional<std::string> found = lockFileNameFor(expand(path).toStdString());
    QCOMPARE(found.has_value(), !name.isEmpty());
    QCOMPARE(found.value_or(""), expand(name).toStdString());
}

void UucpLockTest::ourLockLastsWhileOpen_data() {
    QTest::addColumn<bool>("byDestruction");
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed while open") << true;
}

void UucpLockTest::ourLockLastsWhileOpen() {
    QFETCH(bool, byDestruction);
    std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0);

    QCOMPARE(regularFileContents(lockPath()), lockText(::getpid()));
    QCOMPARE(folderEntries(), QStringList{QString::fromStdString(lockName_)});
    struct stat status {};
    QCOMPARE(::lstat(lockPath().c_str(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t{0644}); // every user's programs read it

    if (byDestruction)
        line.reset();
    else
        line->close();
    QVERIFY(!exists(lockPath()));
    QCOMPARE(folderEntries(), QStringList{});

    // Taken again by the next connect.
    if (!line)
        line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0);
    QVERIFY(exists(lockPath()));
}

void UucpLockTest::liveForeignLockRefusesTheConnect() {
    const pid_t holder = startLiveProcess();
    QVERIFY(holder > 0);
    QVERIFY(writeFile(lockPath(), lockText(holder)));

    const std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), EBUSY);
    QVERIFY(!line->isOpen());
    QCOMPARE(regularFileContents(lockPath()), lockText(holder)); // untouched

    const std::optional<quorvane::serial::PortHolder> found =
        findLockHolder(folder(), pty_->slavePath());
    QVERIFY(found.has_value());
    QCOMPARE(found->pid, holder);
    QCOMPARE(found->program, std::string("sleep"));
    // The reason for the failed connect names it.
    const quorvane::serial::PortFacts facts =
        quorvane::serial::inspectPort(pty_->slavePath(), folder());
    QVERIFY(facts.holder.has_value());
    QCOMPARE(facts.holder->pid, static_cast<long long>(holder));
    const std::string reason =
        quorvane::serial::describeOpenFailure(EBUSY, pty_->slavePath(), facts);
    const std::string named = ": sleep (process " + std::to_string(holder) + ")";
    QVERIFY2(reason.find(named) != std::string::npos, reason.c_str());

    // The lock itself refuses, whoever asks for it.
    UucpLock direct(folder());
    QCOMPARE(direct.acquire(pty_->slavePath()), EBUSY);
    QVERIFY(!direct.held());

    // Once the holder has gone its lock is stale and ours replaces it.
    QVERIFY(live_->end());
    QVERIFY(!findLockHolder(folder(), pty_->slavePath()));
    QCOMPARE(line->open(pty_->slavePath()), 0);
    QCOMPARE(regularFileContents(lockPath()), lockText(::getpid()));
}

void UucpLockTest::byIdLinkAndItsTargetShareOneLock() {
    // Like /dev/serial/by-id/usb-...-if00-port0 -> ../../ttyUSB0.
    const QString byId = dir_->path() + "/serial/by-id";
    QVERIFY(QDir().mkpath(byId));
    const std::string link = byId.toStdString() + "/usb-Bus_Pirate_v3-if00-port0";
    QVERIFY(QFile::link(QString::fromStdString(pty_->slavePath()), QString::fromStdString(link)));
    const std::string locks = folder() + "/locks";
    QVERIFY(QDir().mkpath(QString::fromStdString(locks)));
    const std::string targetLock = locks + "/" + lockName_;

    // Opened by its link, the port carries its target's lock.
    std::unique_ptr<LineBackend> line = makePosixLine(locks);
    QCOMPARE(line->open(link), 0);
    QCOMPARE(regularFileContents(targetLock), lockText(::getpid()));
    line->close();
    QVERIFY(!exists(targetLock));

    // Another program's lock on the target keeps the link's connect out.
    const pid_t holder = startLiveProcess();
    QVERIFY(holder > 0);
    QVERIFY(writeFile(targetLock, lockText(holder)));
    QCOMPARE(line->open(link), EBUSY);
    QCOMPARE(findLockHolder(locks, link).value_or(quorvane::serial::PortHolder{}).pid, holder);
}

void UucpLockTest::staleLockIsTakenOver_data() {
    QTest::addColumn<std::string>("contents");

    QTest::newRow("ended process") << lockText(deadPid());
    QTest::newRow("ended process, no padding") << std::to_string(deadPid()) + "\n";
    QTest::newRow("empty") << std::string{};
    QTest::newRow("words") << std::string("not a process id\n");
    QTest::newRow("number and garbage") << std::string("     12345x\n");
    QTest::newRow("zero") << lockText(0);
    QTest::newRow("negative") << std::string("        -1\n");
    QTest::newRow("beyond any process id") << std::string("99999999999999999999\n");
    QTest::newRow("binary id") << std::string("\x01\x00\x00\x00", 4);
    QTest::newRow("our own, left over") << lockText(::getpid());
}

void UucpLockTest::staleLockIsTakenOver() {
    QFETCH(std::string, contents);
    QVERIFY(writeFile(lockPath(), contents));
    QVERIFY(!findLockHolder(folder(), pty_->slavePath()));

    const std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0);
    QCOMPARE(regularFileContents(lockPath()), lockText(::getpid()));
    line->close();
    QVERIFY(!exists(lockPath()));
}

void UucpLockTest::unwritableFolderStillConnects_data() {
    QTest::addColumn<QString>("folderName");
    QTest::addColumn<bool>("fileInItsPlace");
    // Permissions alone would not do: the tests may run as root.
    QTest::newRow("missing folder") << "missing/locks" << false;
    QTest::newRow("a file where the folder should be") << "locks" << true;
}

void UucpLockTest::unwritableFolderStillConnects() {
    QFETCH(QString, folderName);
    QFETCH(bool, fileInItsPlace);
    const std::string locks = folder() + "/" + folderName.toStdString();
    if (fileInItsPlace)
        QVERIFY(writeFile(locks, "not a folder"));

    const std::unique_ptr<LineBackend> line = makePosixLine(locks);
    QCOMPARE(line->open(pty_->slavePath()), 0);
    QVERIFY(line->isOpen());
    // flock() still keeps a second link out.
    const std::unique_ptr<LineBackend> second = makePosixLine(locks);
    const int code = second->open(pty_->slavePath());
    QVERIFY2(code == EWOULDBLOCK || code == EBUSY, std::to_string(code).c_str());
    line->close();
    if (fileInItsPlace)
        QCOMPARE(regularFileContents(locks), std::string("not a folder"));
    else
        QVERIFY(!exists(locks));
}

void UucpLockTest::plantedLinkIsNotFollowed_data() {
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

void UucpLockTest::plantedLinkIsNotFollowed() {
    QFETCH(bool, targetExists);
    // The target lies outside the lock folder, as a file an attacker wants
    // a root process to overwrite or create would.
    const QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const std::string target = elsewhere.path().toStdString() + "/precious";
    if (targetExists)
        QVERIFY(writeFile(target, "keep me\n"));
    QCOMPARE(::symlink(target.c_str(), lockPath().c_str()), 0);

    const std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0);
    // The link was replaced by our own lock, and its target is as it was.
    QCOMPARE(regularFileContents(lockPath()), lockText(::getpid()));
    if (targetExists)
        QCOMPARE(regularFileContents(target), std::string("keep me\n"));
    else
        QVERIFY(!exists(target));
    line->close();
    QVERIFY(!exists(lockPath()));
    QCOMPARE(exists(target), targetExists);
}

void UucpLockTest::plantedDirectoryIsLeftAlone() {
    QVERIFY(QDir().mkpath(QString::fromStdString(lockPath() + "/inside")));

    const std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0); // no lock, but the connect goes on
    line->close();
    QVERIFY(exists(lockPath() + "/inside"));
    QCOMPARE(folderEntries(), QStringList{QString::fromStdString(lockName_)});
}

void UucpLockTest::refusedOpenLeavesLocksAsTheyWere_data() {
    QTest::addColumn<bool>("heldInThisProcess");
    QTest::addColumn<int>("error");
    // The port taken by another descriptor's flock (another program that does
    // not write lock files): our lock is taken first and must go again.
    QTest::newRow("flock elsewhere") << false << EWOULDBLOCK;
    // A second link of this process: refused by the lock, and the first
    // link's lock stays in place.
    QTest::newRow("second link here") << true << EBUSY;
}

void UucpLockTest::refusedOpenLeavesLocksAsTheyWere() {
    QFETCH(bool, heldInThisProcess);
    QFETCH(int, error);
    const std::unique_ptr<LineBackend> first = makePosixLine(folder());
    posix::UniqueFd other;
    if (heldInThisProcess) {
        QCOMPARE(first->open(pty_->slavePath()), 0);
    } else {
        other = pty_->openSlave();
        QVERIFY(other.valid());
        QCOMPARE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    }

    const std::unique_ptr<LineBackend> second = makePosixLine(folder());
    QCOMPARE(second->open(pty_->slavePath()), error);
    QVERIFY(!second->isOpen());
    if (heldInThisProcess) {
        QCOMPARE(regularFileContents(lockPath()), lockText(::getpid()));
        first->close();
    }
    QCOMPARE(folderEntries(), QStringList{}); // no lock, no temporary file
}

void UucpLockTest::onlyOurOwnLockIsRemoved() {
    const std::unique_ptr<LineBackend> line = makePosixLine(folder());
    QCOMPARE(line->open(pty_->slavePath()), 0);

    // Someone replaces our lock while we hold the port (an administrator's
    // clean-up and another program's lock, say): closing must not remove theirs.
    const pid_t holder = startLiveProcess();
    QVERIFY(holder > 0);
    QCOMPARE(::unlink(lockPath().c_str()), 0);
    QVERIFY(writeFile(lockPath(), lockText(holder)));
    line->close();
    QCOMPARE(regularFileContents(lockPath()), lockText(holder));
}

QTEST_GUILESS_MAIN(UucpLockTest)
#include "tst_uucp_lock.moc"
