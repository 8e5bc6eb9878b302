/*
 * Runs one parsed I2C command on the device and turns its outcome into an exit status. The action
 * first becomes a job object, then a session drives that job through the pump loop until it is
 * done, fails or a stop request arrives. Results are taken from the job only after a stop, a
 * failed exchange and a failed job have been ruled out. One owner holds the job while typed raw
 * pointers into it serve the last step, so preparing and finishing must agree on what each action
 * created.
 */
#include "cli/i2c.h"

#include "chips/i2c_eeprom.h"
#include "chips/i2c_registers.h"
#include "chips/i2c_scan.h"
#include "cli/command_line.h"
#include "device/i2c_session.h"
#include "serial/clock.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace quorvane::cli {

namespace {

using chips::Bytes;
using device::LongExchange;

// The stop status is read between pump calls, so a longer slice makes a stop request wait longer
// before it is noticed.
constexpr Milliseconds PumpSlice{50};
constexpr Milliseconds ProgressEvery{200};

// An EEPROM read's transfers, per speed setting: short enough that the one
// under way when a stop comes ends well within half a second (the device's
// real clock runs at about half the setting: a byte takes 3.6 ms at "5k").
constexpr std::size_t EepromChunk[4] = {16, 128, 256, 1024};

// One test ends the line after every sixteenth byte and after the last one, so 18 bytes give a
// line of 16 and a line of 2, and exactly 16 give one line with a single line break. No bytes give
// an empty string.
std::string hexBytes(const Bytes& bytes) {
    std::string text;
    char cell[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "0x%02x", unsigned{bytes[i]});
        text += cell;
        text += (i + 1) % 16 == 0 || i + 1 == bytes.size() ? '\n' : ' ';
    }
    return text;
}

std::optional<Bytes> readFile(const std::string& path, std::string& why) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = "cannot open " + path;
        return std::nullopt;
    }
    Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        why = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

// An empty `what` suppresses the progress line. The session works on the job held here, so the Job
// must outlive it.
struct Job {
    std::unique_ptr<chips::I2cJob> job;
    std::string what; // for the progress line: "reading 24C256"
    std::string unit; // "bytes", "addresses"
};

class I2cCommand {
public:
    I2cCommand(const I2cOptions& options, I2cRun run)
        : options_(options)
        , run_(run) {}

    int execute(std::string& result) {
        // A missing or wrongly sized image file ends the command here, before a session is begun.
        if (const int status = prepare(); status != ExitDone)
            return status;
        device::I2cSettings settings;
        settings.speed = options_.speed;
        settings.power = options_.power;
        settings.pullUps = options_.pullUps;
        // Taken before pump() begins the session, while the state still describes the pins as they
        // were.
        settings.pinsBefore = run_.pirate.state().pins();
        device::I2cSession session(*job_.job, settings);
        const LongExchange::Progress progress = pump(session);
        // Comes before the messages below so that they start on a line of their own, not behind
        // the progress text.
        endProgress();
        // A stop outranks whatever the exchange reported, even a job that finished in the last
        // slice: nothing is printed and no file is written.
        if (run_.stops.status() != 0)
            return run_.stops.status();
        // Tested ahead of the general failure so that this cause gets its own advice; the exit
        // status is the same for both.
        if (session.noPullUps()) {
            run_.err << run_.shownPort
                     << ": the I2C bus reads low while idle (SDA on MOSI, SCL on CLK): it has no "
                        "pull-ups. Fit them, or use --pull-ups on with a voltage on Vpu.\n";
            return ExitNoAnswer;
        }
        if (progress != LongExchange::Progress::Done) {
            const device::Outcome outcome = session.outcome();
            run_.err << run_.shownPort << ": the device did not answer as expected: "
                     << (outcome.reply == device::Outcome::Reply::Missing ? "no reply in time"
                                                                          : "a wrong reply")
                     << " (expected " << outcome.awaited << ").\n";
            return ExitNoAnswer;
        }
        // Done only says that the exchange ran to its end; the job keeps its own verdict, which
        // gets a different exit status.
        if (job_.job->failed()) {
            run_.err << run_.shownPort << ": " << job_.job->failure() << ".\n";
            return ExitDeviceFailed;
        }
        return finish(result);
    }

private:
    int prepare() {
        using Action = I2cOptions::Action;
        const std::uint8_t address = options_.address;
        switch (options_.action) {
        case Action::Scan:
            job_ = {std::make_unique<chips::I2cScan>(options_.all ? 0 : chips::FirstUsualAddress,
                                                     options_.all ? chips::LastAddress
                                                                  : chips::LastUsualAddress),
                    "scanning", "addresses"};
            return ExitDone;
        case Action::Get:
            sequence(
                chips::registerRead(address, options_.reg, options_.count, options_.repeatedStart));
            return ExitDone;
        case Action::Set:
            sequence(chips::registerWrite(address, options_.reg, options_.bytes));
            return ExitDone;
        case Action::Read:
            sequence(chips::plainRead(address, options_.count));
            return ExitDone;
        case Action::Write:
            sequence(chips::plainWrite(address, options_.bytes));
            return ExitDone;
        case Action::EepromRead:
        case Action::EepromVerify:
        case Action::EepromWrite:
            return prepareEeprom();
        }
        // Reached only by a value outside the enumeration, since each case above returns.
        return ExitBadUsage;
    }

    void sequence(chips::I2cSequence job) {
        auto owned = std::make_unique<chips::I2cSequence>(std::move(job));
        // The pointer is taken before ownership moves into job_. Moving the unique_ptr leaves the
        // object where it is, so sequence_ stays valid as long as job_ keeps this job.
        sequence_ = owned.get();
        job_ = {std::move(owned), "", ""};
    }

    int prepareEeprom() {
        using Action = I2cOptions::Action;
        std::size_t size = options_.size;
        Bytes image;
        if (options_.action != Action::EepromRead) {
            std::string why;
            auto file = readFile(options_.file, why);
            if (!file) {
                run_.err << "quorvane-cli: " << why << ".\n";
                return ExitBadUsage;
            }
            image = std::move(*file);
            // Zero stands for no --size: the file then sets the size, so a 32768-byte image
            // selects a 32768-byte part. With --size given, the comparison below refuses a file of
            // another length.
            if (size == 0)
                size = image.size();
            if (image.size() != size || !chips::EepromGeometry::forSize(size)) {
                run_.err << "quorvane-cli: " << options_.file << " holds " << image.size()
                         << " bytes: an EEPROM image must be as big as the part (128 to 65536 "
                            "bytes, a power of two"
                         << (options_.size != 0 ? ", here " + std::to_string(options_.size) : "")
                         << ").\n";
                return ExitBadUsage;
            }
        }
        // Dereferenced without a test: verify and write have just passed the forSize check, and
        // the parser refuses a read without a valid --size.
        geometry_ = *chips::EepromGeometry::forSize(size);
        // The mask keeps the index within the four entries; speed setting 2 gives transfers of 256
        // bytes.
        const std::size_t chunk = EepromChunk[options_.speed & 3u];
        const std::string part = geometry_.name();
        switch (options_.action) {
        case Action::EepromRead: {
            auto read = std::make_unique<chips::EepromRead>(geometry_, options_.address, chunk);
            // Kept with its own type because finish() needs data(), which it reads through this
            // pointer after the session is over.
            eepromRead_ = read.get();
            job_ = {std::move(read), "reading " + part, "bytes"};
            break;
        }
        case Action::EepromVerify:
            job_ = {std::make_unique<chips::EepromVerify>(geometry_, options_.address, chunk,
                                                          std::move(image)),
                    "verifying " + part, "bytes"};
            break;
        default:
            job_ = {std::make_unique<chips::EepromWrite>(geometry_, options_.address, chunk,
                                                         std::move(image)),
                    "writing and verifying " + part, "bytes"};
            break;
        }
        return ExitDone;
    }

    LongExchange::Progress pump(device::I2cSession& session) {
        // Refused (no link, or another exchange holds it), or the port failed
        // under the first bytes.
        if (!run_.pirate.begin(session).answered())
            return LongExchange::Progress::Failed;
        LongExchange::Progress progress = LongExchange::Progress::Waiting;
        // Ends on a result or on a stop, whichever is seen first; the test after the loop tells
        // the two apart, and a result wins there.
        while (progress == LongExchange::Progress::Waiting && run_.stops.status() == 0) {
            progress = run_.pirate.pump(PumpSlice);
            showProgress();
        }
        if (progress != LongExchange::Progress::Waiting)
            return progress;
        // Stopped: the transfer under way ends, a stop releases the bus and
        // the device goes back to bitbang mode, as the window's close leaves
        // it; a second stop at once.
        static_cast<void>(run_.pirate.leave([this] { return run_.stops.urgent(); }));
        // May still be Waiting; execute() looks at the stop status before it looks at this value.
        return session.progress();
    }

    void showProgress() {
        if (!run_.showProgress || job_.what.empty())
            return;
        const auto now = SteadyClock::instance().now();
        // An unset shown_ lets the first line out at once; after that, calls less than 200 ms
        // apart return without printing.
        if (shown_ && now - *shown_ < ProgressEvery)
            return;
        shown_ = now;
        const std::size_t total = job_.job->total();
        const std::size_t done = job_.job->done();
        // The carriage return rewrites the same terminal line. A total of zero counts as 100 % to
        // avoid dividing by zero; 4096 of 32768 shows 12 %, rounded down.
        run_.err << "\rquorvane-cli: " << job_.what << ": " << done << " of " << total << ' '
                 << job_.unit << " (" << (total == 0 ? 100 : done * 100 / total) << " %) "
                 << std::flush;
        progressShown_ = true;
    }

    void endProgress() {
        if (progressShown_)
            run_.err << '\n';
    }

    int finish(std::string& result) {
        using Action = I2cOptions::Action;
        switch (options_.action) {
        case Action::Scan: {
            // The downcast holds because prepare() creates an I2cScan for this action and nothing
            // else; a change there must be matched here.
            const auto& scan = static_cast<const chips::I2cScan&>(*job_.job);
            result = chips::scanGrid(scan.answering(), scan.first(), scan.last());
            return ExitDone;
        }
        case Action::Get:
        case Action::Read:
            result = hexBytes(sequence_->data());
            return ExitDone;
        // These actions have no output. Their failures were already returned by execute(), so
        // success shows only in the exit status.
        case Action::Set:
        case Action::Write:
        case Action::EepromVerify:
        case Action::EepromWrite:
            return ExitDone;
        case Action::EepromRead: {
            std::string why;
            // The output file is touched only now, with the data complete, so a stopped or failed
            // read leaves an earlier file as it was.
            if (!writeFileWhole(options_.file, eepromRead_->data(), why)) {
                run_.err << "quorvane-cli: " << why << ".\n";
                return ExitOutputFailed;
            }
            return ExitDone;
        }
        }
        return ExitDone;
    }

    // Held by reference: the caller's options must live as long as the command, which runI2c()
    // ensures by using it within one call.
    const I2cOptions& options_;
    I2cRun run_;
    Job job_;
    // Stays null unless sequence() made the job; finish() uses it for Get and Read only. It does
    // not own the object.
    chips::I2cSequence* sequence_ = nullptr;
    chips::EepromRead* eepromRead_ = nullptr;
    chips::EepromGeometry geometry_;
    std::optional<Clock::time_point> shown_;
    bool progressShown_ = false;
};

} // namespace

int runI2c(const I2cOptions& options, I2cRun run, std::string& result) {
    return I2cCommand(options, run).execute(result);
}

bool writeFileWhole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                    std::string& why) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    fs::path temporary = target;
    // Appended to the whole name, so "dump.bin" becomes "dump.bin.part" in the same directory, and
    // the rename need not cross file systems. A leftover of that name is overwritten.
    temporary += ".part";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (file)
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a write error that appears only then still sets
        // the stream's state before the test below.
        file.close();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            why = "cannot write " + path;
            return false;
        }
    }
    std::error_code error;
    // Replaces an existing target in one step; until then the old content stays in place.
    fs::rename(temporary, target, error);
    if (error) {
        // The same variable takes the removal's result, which is not looked at: the failure is
        // already settled.
        fs::remove(temporary, error);
        why = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace quorvane::cli
