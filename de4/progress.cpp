/*
 * Keeps one status line up to date on a terminal while counters grow. Start launches a thread
 * whose Run loop waits out the delay, then draws at each interval; Stop wakes it, joins it and
 * blanks the line. Drawing, clearing and printing happen under lock_, which the functions ending
 * in Locked expect their caller to hold. They share shownWidth_: drawing records how much is on
 * screen, clearing blanks that much and sets it to 0.
 */
#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "system.h"

namespace de4cli {
namespace {

// Characters a line may take on the terminal: one less than its width,
// so that the cursor never wraps to a new line (which \r cannot undo).
size_t LineRoom(int fd) {
    // A width of 0 (unknown) or 1 falls back to 79, so the room is at least 1.
    const size_t columns = sys::TerminalColumns(fd);
    return columns > 1 ? columns - 1 : 79;
}

}  // namespace

std::string FormatBytes(double bytes) {
    static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    size_t unit = 0;
    // Stops at the last unit even if the value is still 1000 or more: 1500000 is divided twice and
    // gives "1.5 MB", but 5e15 gives "5000.0 TB".
    while (bytes >= 1000 && unit + 1 < sizeof kUnits / sizeof *kUnits) {
        bytes /= 1000;
        ++unit;
    }
    char buf[32];
    if (unit == 0) {
        std::snprintf(buf, sizeof buf, "%.0f B", bytes);
    } else {
        std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
    }
    return buf;
}

Progress::Settings Progress::ForStderr(bool quiet) {
    Settings s;
    s.fd = STDERR_FILENO;
    s.enabled = !quiet && sys::IsTerminal(STDERR_FILENO);
    return s;
}

Progress::Progress(Settings settings, uint64_t documents)
    : settings_(settings), documents_(documents), start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Stop(); }

void Progress::Start() {
    start_ = std::chrono::steady_clock::now();
    if (settings_.enabled && !thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
}

void Progress::Stop() {
    {
        // Setting stop_ under the lock keeps the wakeup from falling between Run's test and its
        // wait. The lock is released before the join because Run must take it again to leave that
        // wait.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(lock_);
    ClearLocked();
}

void Progress::Run() {
    std::unique_lock<std::mutex> guard(lock_);
    const auto drawFrom = start_ + settings_.delay;
    while (!stop_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= drawFrom) {
            DrawLocked();
            wake_.wait_for(guard, settings_.interval, [&] { return stop_; });
        } else {
            wake_.wait_until(guard, drawFrom, [&] { return stop_; });
        }
    }
}

std::string Progress::StatusLine(double seconds) const {
    const uint64_t bytes = bytes_.load(std::memory_order_relaxed);
    std::string line = "de4: " + std::to_string(done_.load(std::memory_order_relaxed)) + "/" +
                       std::to_string(documents_) +
                       (documents_ == 1 ? " document, " : " documents, ") +
                       std::to_string(records_.load(std::memory_order_relaxed)) + " records, " +
                       FormatBytes(static_cast<double>(bytes)) + " read";
    // At zero seconds the rate is left out, as it would divide by zero.
    if (seconds > 0) {
        line += ", " + FormatBytes(static_cast<double>(bytes) / seconds) + "/s";
    }
    return line;
}

void Progress::Redraw() {
    std::lock_guard<std::mutex> guard(lock_);
    DrawLocked();
}

void Progress::DrawLocked() {
    if (!settings_.enabled) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string text = StatusLine(seconds);
    const size_t room = LineRoom(settings_.fd);
    if (text.size() > room) {
        text.resize(room);
    }
    std::string out = "\r" + text;
    // Blanks over what is left of a longer line drawn before, then back
    // to the end of the text.
    if (shownWidth_ > text.size()) {
        // With 60 characters shown and a new text of 55, five blanks cover the rest.
        out.append(shownWidth_ - text.size(), ' ');
        out += "\r" + text;
    }
    WriteAll(out);
    shownWidth_ = text.empty() ? 1 : text.size();
}

void Progress::ClearLocked() {
    if (shownWidth_ == 0) {
        return;
    }
    WriteAll("\r" + std::string(shownWidth_, ' ') + "\r");
    shownWidth_ = 0;
}

void Progress::Print(std::string_view message) {
    std::lock_guard<std::mutex> guard(lock_);
    // Read before ClearLocked sets the width to 0. Once stop_ is set, the line is not drawn again
    // after a message.
    const bool wasShown = shownWidth_ > 0;
    ClearLocked();
    WriteAll(message);
    if (wasShown && !stop_) {
        DrawLocked();
    }
}

void Progress::WriteAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        // write may take only part of the bytes, so the loop goes on with the rest.
        const ssize_t n = ::write(settings_.fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nothing to be done about a lost message
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace de4cli
