#pragma once

// UUCP lock files as another program leaves them: the text a lock holds, and a
// running process to hold one. A test's locks go to a folder of its own.

#include <QFile>
#include <QProcess>
#include <QString>
#include <cstdio>
#include <optional>
#include <string>

namespace quorvane::testing {

// A lock file's text for process `pid`: ten columns, right-aligned, a newline.
inline std::string lockText(qint64 pid) {
    char text[24];
    std::snprintf(text, sizeof text, "%10lld\n", static_cast<long long>(pid));
    return text;
}

// Writes `contents` to a new or emptied file at `path`; false when it could not.
inline bool writeFile(const QString& path, const std::string& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(contents.data(), static_cast<qint64>(contents.size())) ==
               static_cast<qint64>(contents.size());
}
inline bool writeFile(const std::string& path, const std::string& contents) {
    return writeFile(QString::fromStdString(path), contents);
}

// A process that runs until end() or until the holder goes: another program
// whose lock is live.
class LiveProcess {
public:
    LiveProcess() {
        process_.start(QStringLiteral("sleep"), {QStringLiteral("300")});
        if (process_.waitForStarted())
            pid_ = process_.processId();
    }
    ~LiveProcess() { end(); }
    LiveProcess(const LiveProcess&) = delete;
    LiveProcess& operator=(const LiveProcess&) = delete;

    // The process id, or 0 when it did not start.
    [[nodiscard]] qint64 pid() const { return pid_; }

    // Ends the process and waits for it; true once it has ended.
    bool end() {
        if (process_.state() == QProcess::NotRunning)
            return true;
        process_.kill();
        return process_.waitForFinished();
    }

private:
    QProcess process_;
    qint64 pid_ = 0;
};

} // namespace quorvane::testing
