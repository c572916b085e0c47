#pragma once
// The log lines a flood would repeat without end (dropped packets, connects, refused
// requests): a few go out each second, the rest are counted, and when the second is over
// one line gives their number.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qm::server {

class DropMessages {
public:
    using Log = std::function<void(const std::string&)>;
    static constexpr int kLinesPerSecond = 5;

    // `what` names the lines in the count's line: "12 more drops in that second ...".
    explicit DropMessages(const Log& log, std::string what = "drops") : log_(log), what_(std::move(what)) {}

    // Writes the line when this second still has room for it, else counts it. The line is
    // made only when it is written.
    template <class MakeLine>
    void Write(std::int64_t nowMs, MakeLine makeLine) {
        if (Admit(nowMs)) log_(makeLine());
    }
    // The line with the number of those counted, once their second is over.
    void Flush(std::int64_t nowMs);

private:
    bool Admit(std::int64_t nowMs);

    const Log& log_;
    std::string what_;
    std::int64_t secondStartMs_ = 0;
    int written_ = 0;
    std::uint64_t counted_ = 0;
    bool started_ = false;
};

}  // namespace qm::server
