// The one-line progress display of a long conversion, on a terminal:
//
//   de4: 3/12 documents, 1204331 records, 96.4 MB read, 31.2 MB/s
//
// drawn over itself with \r a few times a second, once the run has taken
// longer than a second, and cleared at the end. Messages go through Print,
// which takes the line away before the message and draws it again after,
// so that they never mix. When the display is off, Print writes the
// message and nothing else happens: no byte of the display reaches a file
// or a pipe.
//
// The counters are added to from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace de4cli {

class Progress {
public:
    struct Settings {
        int fd = 2;
        bool enabled = false;
        std::chrono::milliseconds delay{1000};    // nothing is drawn before
        std::chrono::milliseconds interval{250};  // between redraws
    };

    // Display on stderr when it is a terminal and not `quiet`.
    static Settings ForStderr(bool quiet);

    Progress(Settings settings, uint64_t documents);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The documents of the run, when they are known only after the
    // construction; before Start.
    void SetDocuments(uint64_t documents) { documents_ = documents; }
    // Starts the drawing thread (nothing happens when the display is off).
    void Start();
    // Stops it and clears the line.
    void Stop();

    void Add(uint64_t records, uint64_t bytes) {
        records_.fetch_add(records, std::memory_order_relaxed);
        bytes_.fetch_add(bytes, std::memory_order_relaxed);
    }
    void DocumentDone() { done_.fetch_add(1, std::memory_order_relaxed); }

    // Writes `line` (a whole message, its line end included) to the file
    // descriptor in one write.
    void Print(std::string_view line);

    // The display's text after `seconds` of running.
    std::string StatusLine(double seconds) const;
    // Draws the line now (the drawing thread calls it; tests may).
    void Redraw();
    bool shown() const { return shownWidth_ > 0; }

private:
    void Run();
    void ClearLocked();
    void DrawLocked();
    void WriteAll(std::string_view bytes) const;

    Settings settings_;
    uint64_t documents_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<uint64_t> done_{0};
    std::atomic<uint64_t> records_{0};
    std::atomic<uint64_t> bytes_{0};

    std::mutex lock_;  // the terminal line and the fields below
    std::condition_variable wake_;
    bool stop_ = false;
    size_t shownWidth_ = 0;  // characters of the line on screen now
    std::thread thread_;
};

// 1234 -> "1.2 kB", 96400000 -> "96.4 MB".
std::string FormatBytes(double bytes);

}  // namespace de4cli
