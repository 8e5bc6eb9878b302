/*
 * Turns the words of a flash command into checked options, then runs that command on an SPI flash
 * chip through a BusPirate and reports the outcome. parseFlash refuses bad combinations up front;
 * runFlash hands the options to one FlashRun, which opens the files, pumps a SpiFlashJob inside a
 * SpiFlashExchange until it no longer waits, and turns its final state into a message and an exit
 * status. The job reaches files only through two callbacks, a sink for bytes read and a source for
 * bytes to compare or program. A read into a file replaces the old content only after the job has
 * succeeded. Stop requests are looked at on each pass of the pump loop.
 */
#include "cli/flash.h"

#include "chips/spi_flash_job.h"
#include "device/decimal_text.h"
#include "device/spi_flash_exchange.h"
#include "serial/clock.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quorvane::cli {

namespace {

using chips::SpiFlashJob;
using device::LongExchange;
using Failure = SpiFlashJob::Failure;

// Caps the wait before each pump and is also the slice given to pump(), so the loop comes back
// often enough to see a stop request.
constexpr Milliseconds PumpSlice{20};
// Limits the progress line to about four updates a second.
constexpr Milliseconds ProgressEvery{250};
// A read's transfer takes at most this, so that a stop ends it within half a
// second.
constexpr Milliseconds ReadTransferBudget{380};
// An answer due sooner than this is looked for at once.
constexpr Milliseconds QuietLook{2};
// A stop ends a read within half a second: the transfer under way finishes
// (a 4 KiB chunk takes 0.36 s at 115200) and the mode is left.
constexpr Milliseconds StopAllowance{2000};

constexpr std::string_view NoChipHint =
    "Check the wiring (MOSI to the chip's DI, MISO to DO, CLK, CS to /CS, GND), the chip's\n"
    "supply (--power on gives it the device's 3.3 V and 5 V), and that CS reaches the chip\n"
    "(a chip on a board may need its processor held in reset).\n";

// Needs no null check: unique_ptr calls its deleter only for a pointer that is not null.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Pads to at least six hex digits and lets longer addresses grow: 4096 gives 0x001000. The buffer
// holds the longest case, 2 + 16 digits and the end mark.
std::string hexAddress(std::uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(address));
    return text;
}

std::string mebibytes(std::uint64_t bytes) {
    return device::decimalText(static_cast<double>(bytes) / (1024.0 * 1024.0), 2) + " MiB";
}

std::string minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// A file written whole or not at all: the bytes go to a file beside it,
// renamed over it at the end; dropped on any failure or stop.
class WholeFile {
public:
    explicit WholeFile(std::string path)
        : path_(std::move(path))
        , partial_(path_ + ".partial") {}
    // Not copyable: two objects with the same partial name would each remove or rename it.
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // Covers every way out except a finished commit(), which clears `opened_`. The file is closed
    // before it is removed, because Windows does not delete a file that fopen still holds open.
    ~WholeFile() {
        if (file_ || opened_) {
            file_.reset();
            std::remove(partial_.c_str());
        }
    }

    bool open() {
        file_.reset(std::fopen(partial_.c_str(), "wb"));
        opened_ = file_ != nullptr;
        return opened_;
    }
    // Valid only between a successful open() and commit(), while `file_` holds a stream. A short
    // write counts as failure.
    bool write(std::string_view bytes) {
        return std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
    }
    // Ends the writing and puts the new file in place. On any failure `opened_` stays true, so the
    // destructor still removes the partial file.
    bool commit(std::string& why) {
        // Buffered bytes may first meet a full disk here, so both the flush and the close must
        // succeed before the rename.
        const bool flushed = std::fflush(file_.get()) == 0;
        // Released first, because fclose ends the stream even when it fails; the deleter must not
        // close it a second time.
        std::FILE* file = file_.release();
        if (std::fclose(file) != 0 || !flushed) {
            why = "cannot write " + partial_;
            return false;
        }
        std::error_code error;
        // Both names are in the same folder, so the rename replaces an existing file without
        // copying its bytes.
        std::filesystem::rename(partial_, path_, error);
        if (error) {
            why = "cannot rename " + partial_ + " to " + path_ + ": " + error.message();
            return false;
        }
        opened_ = false;
        return true;
    }
    [[nodiscard]] const std::string& partial() const { return partial_; }

private:
    std::string path_;
    std::string partial_;
    UniqueFile file_;
    bool opened_ = false;
};

// One flash command from start to report. It keeps references to its arguments, so they must
// outlive it, and its files and timing fields serve a single run().
class FlashRun {
public:
    FlashRun(const FlashOptions& options, device::BusPirate& pirate, StopRequests& stops,
             std::ostream& err)
        : options_(options)
        , pirate_(pirate)
        , stops_(stops)
        , err_(err)
        , progressLine_(standardErrorIsTerminal()) {}

    // Returns the exit status; `result` is set only by the Id action, while the other actions
    // report on `err_`. The order matters: openFiles() may still change the job's length and
    // decides where the sink writes, so it comes before the job is made.
    int run(std::string& result) {
        using Action = FlashOptions::Action;
        SpiFlashJob::Options job;
        job.start = options_.start.value_or(0);
        // May stay empty here. For a verify or write without --length, openFiles() puts the file's
        // size in its place.
        job.length = options_.length;
        job.unprotect = options_.unprotect;
        // The chunk size follows from the speed of the line and the SPI settings, so that one
        // transfer keeps within the budget.
        job.readChunk = device::readChunkWithin(settings(), ReadTransferBudget);
        switch (options_.action) {
        case Action::Id:
            job.kind = SpiFlashJob::Kind::Identify;
            break;
        case Action::Read:
            job.kind = SpiFlashJob::Kind::Read;
            break;
        case Action::Verify:
            job.kind = SpiFlashJob::Kind::Verify;
            break;
        case Action::Erase:
            job.kind = SpiFlashJob::Kind::Erase;
            break;
        case Action::Write:
            job.kind = SpiFlashJob::Kind::Write;
            break;
        }
        if (const int status = openFiles(job); status != ExitDone)
            return status;
        SpiFlashJob flash(job, sink(), source());
        const int status = pumpJob(flash);
        if (status != ExitDone)
            return status;
        return report(flash, result);
    }

private:
    // Opens what the action needs and returns ExitDone when the run may go on. Id and Erase need
    // no file.
    int openFiles(SpiFlashJob::Options& job) {
        using Action = FlashOptions::Action;
        if (options_.action == Action::Read) {
            // `output_` stays null for standard output; the sink and the messages tell the two
            // cases apart by that.
            if (options_.file == "-")
                return ExitDone;
            output_ = std::make_unique<WholeFile>(options_.file);
            if (!output_->open()) {
                err_ << "quorvane-cli: cannot write " << output_->partial() << ".\n";
                return ExitOutputFailed;
            }
            return ExitDone;
        }
        if (options_.action != Action::Verify && options_.action != Action::Write)
            return ExitDone;
        input_.reset(std::fopen(options_.file.c_str(), "rb"));
        std::error_code error;
        const auto size = std::filesystem::file_size(options_.file, error);
        if (!input_ || error) {
            err_ << "quorvane-cli: cannot read " << options_.file << ".\n";
            return ExitBadUsage;
        }
        // A --length shorter than the file is accepted: a verify with --length 4K of a 1 MiB file
        // compares its first 4096 bytes.
        if (options_.length && *options_.length > size) {
            err_ << "quorvane-cli: " << options_.file << " holds " << size
                 << " bytes, fewer than --length.\n";
            return ExitBadUsage;
        }
        if (!options_.length)
            job.length = size;
        // An empty optional does not equal 0, so this catches only a length that is known to be
        // zero, as from an empty file.
        if (job.length == std::uint64_t{0}) {
            err_ << "quorvane-cli: " << options_.file << " is empty.\n";
            return ExitBadUsage;
        }
        return ExitDone;
    }

    // Gives the job a callback for the bytes it reads, or an empty one when the action is not a
    // read. The callback captures `this`, so the job must not outlive the FlashRun.
    SpiFlashJob::Sink sink() {
        if (options_.action != FlashOptions::Action::Read)
            return {};
        return [this](std::uint64_t, std::string_view bytes) {
            if (output_)
                return output_->write(bytes);
            const OutputResult written = writeStandardOutput(bytes, stops_);
            // Only a real write error leaves a reason. A closed reader or a stop also returns
            // false but leaves `outputFailure_` empty, which is how failed() tells them apart.
            if (written.kind == OutputResult::Kind::Failed)
                outputFailure_ = written.reason;
            return written.kind == OutputResult::Kind::Written;
        };
    }

    // Reads exactly `length` bytes at `offset` in the file. It seeks on each call, so the job may
    // ask for blocks in any order or twice; a file that has become shorter meanwhile makes it
    // return false.
    SpiFlashJob::Source source() {
        return [this](std::uint64_t offset, std::size_t length, std::string& bytes) {
            if (!input_ || std::fseek(input_.get(), static_cast<long>(offset), SEEK_SET) != 0)
                return false;
            bytes.resize(length);
            return std::fread(bytes.data(), 1, length, input_.get()) == length;
        };
    }

    // Built from the options and the line speed the device state holds, so run() and pumpJob()
    // work from the same values.
    [[nodiscard]] device::SpiSettings settings() const {
        device::SpiSettings settings;
        settings.speed = options_.spiSpeed;
        settings.power = options_.power;
        settings.pullUps = options_.pullUps;
        settings.lineBaud = pirate_.state().facts().lineBaud;
        return settings;
    }

    // Drives the job until it ends, fails or is stopped. ExitDone means only that report() may
    // look at the job's state: a failure the job found itself also returns ExitDone here.
    int pumpJob(SpiFlashJob& flash) {
        const device::SpiSettings settings = this->settings();
        device::SpiFlashExchange exchange(flash, settings);
        started_ = SteadyClock::instance().now();
        // A failed start is reported at once, without entering the loop.
        if (!pirate_.begin(exchange).answered())
            return noAnswer(exchange.outcome());
        LongExchange::Progress progress = LongExchange::Progress::Waiting;
        bool stopping = false;
        std::optional<Deadline> giveUp;
        while (progress == LongExchange::Progress::Waiting) {
            // Entered once: `stopping` stays set, so the stop is passed on a single time and the
            // deadline is not pushed back by later passes.
            if (!stopping && stops_.status() != 0) {
                stopping = true;
                pirate_.requestStop();
                // A read ends after its transfer; an erase or write after its
                // sector, which a whole chip's erase may take long to reach.
                if (flash.kind() == SpiFlashJob::Kind::Read ||
                    flash.kind() == SpiFlashJob::Kind::Verify)
                    giveUp.emplace(SteadyClock::instance(), StopAllowance);
            }
            // A first stop lets an erase or write go on to its own stopping point with no
            // deadline, since `giveUp` is empty for them; a second stop ends the wait. Reads and
            // verifies are also given up when `giveUp` expires.
            if (stopping && (stops_.urgent() || (giveUp && giveUp->expired()))) {
                // As BusPirate::leave ends what it cannot wait for: the device
                // leaves the mode by itself after the transfer under way, and
                // the next run takes what it still sends first.
                const Clock::time_point settled = pirate_.abandon();
                // The device may still be sending until `settled`. Recording that time matters
                // only while it lies ahead.
                if (settled > stops_.pauses().now())
                    pirate_.state().setAnswerOwed(settled);
                endProgressLine();
                err_ << "quorvane-cli: stopped at once; the device leaves SPI mode by itself once "
                        "the transfer under way is done.\n";
                return stops_.status();
            }
            // While much of an answer is still to come, wait for it in one go
            // rather than wake at every USB packet.
            const auto coming = std::chrono::duration<double>(
                0.8 * static_cast<double>(exchange.bytesAwaited()) * 10.0 / settings.lineBaud);
            // A byte takes ten bits on the line, and 0.8 makes the wait end before the bytes are
            // due. At 115200 baud, 4096 bytes give about 284 ms, cut to the 20 ms slice; 28 bytes
            // give 1.9 ms and are pumped for at once. No such wait is made while stopping, so the
            // end is noticed sooner.
            if (!stopping && coming > QuietLook)
                stops_.waitUntil(
                    SteadyClock::instance().now() +
                    std::min<Clock::duration>(std::chrono::duration_cast<Clock::duration>(coming),
                                              PumpSlice));
            progress = pirate_.pump(PumpSlice);
            showProgress(flash, false);
        }
        // Forced past the time limit, so that the line left on the screen shows the final count.
        showProgress(flash, true);
        endProgressLine();
        // Separates a device that did not answer from a job that failed although the answers were
        // good; the latter goes on to report().
        if (progress == LongExchange::Progress::Failed && !exchange.outcome().answered())
            return noAnswer(exchange.outcome());
        // A job that finished in spite of the stop counts as done and is reported as usual.
        // Otherwise an output file is left as it was, because commit() is reached only through
        // report().
        if (stopping && flash.state() != SpiFlashJob::State::Done) {
            err_ << "quorvane-cli: stopped at " << hexAddress(flash.stoppedAt()) << " ("
                 << flash.bytesDone() << " of " << flash.bytesTotal() << " bytes done)"
                 << (output_ ? "; nothing written to the file" : "")
                 << "; the device is back in bitbang mode.\n";
            return stops_.status();
        }
        return ExitDone;
    }

    // A stop request takes precedence in the exit status, so that an interrupted run is not
    // reported as a silent device.
    int noAnswer(const device::Outcome& outcome) {
        endProgressLine();
        err_ << "quorvane-cli: the device did not answer as expected: "
             << (outcome.reply == device::Outcome::Reply::Missing ? "no reply in time"
                                                                  : "a wrong reply")
             << " (expected " << outcome.awaited << ")"
             << (output_ ? "; nothing written to the file" : "") << ".\n";
        return stops_.status() != 0 ? stops_.status() : ExitNoAnswer;
    }

    // Redraws one line in place by starting it with a carriage return. Nothing is drawn when
    // standard error is not a terminal or the total is still zero.
    void showProgress(const SpiFlashJob& flash, bool last) {
        if (!progressLine_ || flash.bytesTotal() == 0)
            return;
        const auto now = SteadyClock::instance().now();
        if (!last && now - lastProgress_ < ProgressEvery)
            return;
        lastProgress_ = now;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        const std::uint64_t done = flash.bytesDone();
        // The average since the start, not the momentary speed, gives the time left: 1 of 8 MiB
        // done in 20 s leaves 7 MiB, or 2:20.
        const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
        std::string line = "\r" + mebibytes(done) + " of " + mebibytes(flash.bytesTotal()) + ", " +
                           device::decimalText(rate / 1024.0, 1) + " KiB/s";
        if (rate > 0 && done < flash.bytesTotal())
            line += ", " +
                    minutesAndSeconds(static_cast<double>(flash.bytesTotal() - done) / rate) +
                    " left";
        // Covers the last characters of a longer line drawn before, since the carriage return does
        // not erase it.
        line += "   ";
        err_ << line << std::flush;
        lineShown_ = true;
    }

    // Moves below the progress line before a message is printed. Calling it again does nothing
    // until another line has been shown.
    void endProgressLine() {
        if (lineShown_)
            err_ << '\n';
        lineShown_ = false;
    }

    // Needs a job that has identified its chip: chip() is dereferenced without a check. Maker and
    // name are left out when empty.
    [[nodiscard]] std::string chipText(const SpiFlashJob& flash) const {
        const chips::FlashChip& chip = *flash.chip();
        std::string text = chip.id.hex();
        if (!chip.maker.empty())
            text += " " + chip.maker;
        if (!chip.name.empty())
            text += " " + chip.name;
        return text;
    }

    // Called after pumpJob() has returned ExitDone. A failed job goes to failed() first, so the
    // texts below may rely on a finished job and a known chip.
    int report(const SpiFlashJob& flash, std::string& result) {
        using State = SpiFlashJob::State;
        if (flash.state() == State::Failed)
            return failed(flash);
        const double seconds =
            std::chrono::duration<double>(SteadyClock::instance().now() - started_).count();
        const auto rate = [&] {
            // The floor of one millisecond keeps a very short run from dividing by zero.
            return device::decimalText(static_cast<double>(flash.bytesTotal()) / 1024.0 /
                                           std::max(seconds, 1e-3),
                                       1) +
                   " KiB/s";
        };
        const std::string took = " in " + device::decimalText(seconds, 1) + " s";
        switch (options_.action) {
        case FlashOptions::Action::Id: {
            const chips::FlashChip& chip = *flash.chip();
            result = chipText(flash) + ", " + std::to_string(chip.sizeBytes) + " bytes" +
                     (chip.sizeFromSfdp ? " (from its SFDP table)" : " (from the table of parts)") +
                     "\n";
            return ExitDone;
        }
        case FlashOptions::Action::Read:
            if (output_) {
                // The only place where the partial file takes its final name. It comes before the
                // success message, so a failed rename is not announced as a read.
                if (std::string why; !output_->commit(why)) {
                    err_ << "quorvane-cli: " << why << ".\n";
                    return ExitOutputFailed;
                }
            }
            err_ << "quorvane-cli: read " << flash.bytesTotal() << " bytes of " << chipText(flash)
                 << " from " << hexAddress(flash.rangeStart()) << took << " (" << rate() << ").\n";
            return ExitDone;
        case FlashOptions::Action::Verify:
            err_ << "quorvane-cli: " << flash.bytesTotal() << " bytes from "
                 << hexAddress(flash.rangeStart()) << " equal " << options_.file << took << " ("
                 << rate() << ").\n";
            return ExitDone;
        case FlashOptions::Action::Erase:
            err_ << "quorvane-cli: erased " << flash.bytesTotal() << " bytes from "
                 << hexAddress(flash.rangeStart()) << ", checked blank" << took << ".\n";
            return ExitDone;
        case FlashOptions::Action::Write:
            err_ << "quorvane-cli: wrote " << options_.file << " (" << flash.bytesTotal()
                 << " bytes) at " << hexAddress(flash.rangeStart()) << ": " << flash.sectorsErased()
                 << " sectors erased, " << flash.pagesProgrammed() << " pages programmed, verified"
                 << took << (flash.unprotected() ? "; block protection cleared" : "") << ".\n";
            return ExitDone;
        }
        return ExitDone;
    }

    // Prints the reason and chooses the exit status: ExitBadUsage for a range or input file that
    // does not fit, ExitNoAnswer for a chip that is absent or of unknown size, ExitOutputFailed
    // for the output, ExitDeviceFailed for the rest.
    int failed(const SpiFlashJob& flash) {
        err_ << "quorvane-cli: ";
        switch (flash.failure()) {
        case Failure::NoChip:
            err_ << flash.message() << ".\n" << NoChipHint;
            return ExitNoAnswer;
        case Failure::UnknownSize:
            err_ << flash.message() << ".\n";
            return ExitNoAnswer;
        case Failure::OutOfRange:
            err_ << flash.message() << ".\n";
            return ExitBadUsage;
        case Failure::Sink:
            if (!outputFailure_.empty()) {
                err_ << "cannot write the output: " << outputFailure_ << ".\n";
                return ExitOutputFailed;
            }
            // Without a recorded reason, standard output was either closed by its reader or
            // stopped. A closed reader is a normal end, as when a pipe takes only the first bytes.
            if (options_.file == "-")
                return stops_.status() != 0 ? stops_.status() : ExitDone; // the reader went away
            err_ << "cannot write " << options_.file << ".\n";
            return ExitOutputFailed;
        case Failure::Source:
            err_ << "cannot read " << options_.file << ".\n";
            return ExitBadUsage;
        case Failure::Protected:
            err_ << flash.message()
                 << (options_.unprotect ? "" : "; --unprotect clears the block-protect bits first")
                 << ".\n";
            return ExitDeviceFailed;
        case Failure::Mismatch:
            // The message is worded to follow "the chip" in a verify and to stand alone otherwise.
            if (options_.action == FlashOptions::Action::Verify)
                err_ << "the chip " << flash.message() << ".\n";
            else
                err_ << flash.message() << ".\n";
            return ExitDeviceFailed;
        case Failure::NotBlank:
        case Failure::BusyTimeout:
            err_ << flash.message() << ".\n";
            return ExitDeviceFailed;
        case Failure::None:
            break;
        }
        return ExitDeviceFailed;
    }

    const FlashOptions& options_;
    device::BusPirate& pirate_;
    StopRequests& stops_;
    std::ostream& err_;
    const bool progressLine_;
    bool lineShown_ = false;
    Clock::time_point started_{};
    Clock::time_point lastProgress_{};
    std::unique_ptr<WholeFile> output_;
    UniqueFile input_;
    std::string outputFailure_;
};

} // namespace

// Builds on flashOptionTakesValue(), so a new option with a value needs adding only there;
// --unprotect is the one option without a value.
bool flashTakesOption(std::string_view option) {
    return flashOptionTakesValue(option) || option == "--unprotect";
}

bool flashOptionTakesValue(std::string_view option) {
    return option == "--start" || option == "--length" || option == "--spi-speed" ||
           option == "--power" || option == "--pull-ups";
}

// Reads a byte count in decimal, in hex after 0x, or in decimal with K or M: "64K" gives 65536.
// Empty text, stray characters and results above 4 GiB return nullopt.
std::optional<std::uint64_t> parseFlashSize(std::string_view text) {
    std::uint64_t multiplier = 1;
    if (!text.empty() && (text.back() == 'K' || text.back() == 'k')) {
        multiplier = 1024;
        text.remove_suffix(1);
    } else if (!text.empty() && text.back() == 'M') {
        multiplier = 1024 * 1024;
        text.remove_suffix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Hex and a suffix do not mix: "0x10K" is refused.
        if (multiplier != 1)
            return std::nullopt;
        base = 16;
        // from_chars does not accept a 0x prefix, even in base 16, so it must go first. A bare
        // "0x" is too short for this branch and fails later, on the x left over.
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    constexpr std::uint64_t Largest = std::uint64_t{4} * 1024 * 1024 * 1024;
    // Dividing the limit instead of multiplying the value avoids overflow: with M the limit is
    // 4096, so "4096M" passes and "4097M" does not. `stop` must reach the end, or "12abc" would
    // count as 12.
    if (text.empty() || error != std::errc{} || stop != end || value > Largest / multiplier)
        return std::nullopt;
    return value * multiplier;
}

// Fills in a copy of `line` and returns it, or returns no command line and the reason. `words`
// holds the verb at index 1 and the file at index 2; the options come separately in `settings`.
ParseResult parseFlash(const std::vector<std::string>& words, const FlashSettings& settings,
                       CommandLine line) {
    using Action = FlashOptions::Action;
    const auto fail = [](std::string why) { return ParseResult{std::nullopt, std::move(why)}; };
    line.command = Command::Flash;
    // A reference into `line`, so what is set through it is part of the returned value.
    FlashOptions& flash = line.flash;
    if (words.size() < 2)
        return fail("use 'flash id', 'flash read FILE', 'flash verify FILE', 'flash erase' or "
                    "'flash write FILE'");
    const std::string& verb = words[1];
    const bool takesFile = verb == "read" || verb == "verify" || verb == "write";
    if (verb == "id")
        flash.action = Action::Id;
    else if (verb == "read")
        flash.action = Action::Read;
    else if (verb == "verify")
        flash.action = Action::Verify;
    else if (verb == "erase")
        flash.action = Action::Erase;
    else if (verb == "write")
        flash.action = Action::Write;
    else
        return fail("unknown flash command '" + verb + "' (id, read, verify, erase or write)");
    if (takesFile && words.size() != 3)
        return fail("'flash " + verb + "' takes one FILE" +
                    (verb == "read" ? " ('-' for standard output)" : ""));
    if (!takesFile && words.size() != 2)
        return fail("'flash " + verb + "' takes no FILE");
    if (takesFile)
        flash.file = words[2];
    // A verify or write needs the file's size and seeks in it, which a stream from standard input
    // cannot promise.
    if (flash.file == "-" && flash.action != Action::Read)
        return fail("only 'flash read' writes to standard output ('-')");
    // Returns the error text, or nullopt when the value is good or the option is absent; an absent
    // option leaves the default in `value` alone.
    const auto onOff = [&](std::string_view name, bool& value) -> std::optional<std::string> {
        const auto found = settings.find(name);
        if (found == settings.end())
            return std::nullopt;
        if (found->second != "on" && found->second != "off")
            return "bad " + std::string(name) + " '" + found->second + "' (on or off)";
        value = found->second == "on";
        return std::nullopt;
    };
    if (auto why = onOff("--power", flash.power))
        return fail(*why);
    if (auto why = onOff("--pull-ups", flash.pullUps))
        return fail(*why);
    flash.unprotect = settings.contains("--unprotect");
    if (flash.unprotect && flash.action != Action::Write && flash.action != Action::Erase)
        return fail("--unprotect is for 'flash write' and 'flash erase'");
    if (const auto found = settings.find("--spi-speed"); found != settings.end()) {
        const auto speed = device::parseSpiSpeed(found->second);
        if (!speed)
            return fail("bad --spi-speed '" + found->second +
                        "' (30k, 125k, 250k, 1M, 2M, 2.6M, 4M or 8M)");
        flash.spiSpeed = *speed;
    }
    // Both options share one parser, but only --start may be 0. `name` is a plain char pointer,
    // hence the string_view around it: == on the pointers would compare addresses, not text.
    for (const auto* name : {"--start", "--length"}) {
        const auto found = settings.find(name);
        if (found == settings.end())
            continue;
        const auto value = parseFlashSize(found->second);
        if (!value || (std::string_view(name) == "--length" && *value == 0))
            return fail("bad " + std::string(name) + " '" + found->second +
                        "' (bytes: decimal, 0x hex, or with K or M)");
        (std::string_view(name) == "--start" ? flash.start : flash.length) = value;
    }
    if (flash.action == Action::Id && (flash.start || flash.length))
        return fail("'flash id' takes no --start or --length");
    if (flash.action == Action::Write && flash.length)
        return fail("'flash write' writes the whole FILE: no --length");
    return {line, {}};
}

int runFlash(const FlashOptions& options, device::BusPirate& pirate, StopRequests& stops,
             std::ostream& err, std::string& result) {
    // The FlashRun is a temporary that ends with this statement, which closes its files and
    // removes a partial output that was not committed.
    return FlashRun(options, pirate, stops, err).run(result);
}

} // namespace quorvane::cli
