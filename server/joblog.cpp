#include "server/joblog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qm::server {

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string DosLine(std::string_view text) {
    std::string line(text.substr(0, JobLog::kMaxLine));
    // A line end inside the text would break the viewer's line count.
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    return line;
}

UniqueFd OpenForAppend(int dirFd, std::string_view dosName, bool append, std::string& error) {
    auto existing = FindEntry(dirFd, dosName);
    std::string name = existing ? *existing : UpperDos(dosName);
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    UniqueFd fd(::openat(dirFd, name.c_str(), flags, 0644));
    if (!fd.Valid()) error = errno == ELOOP ? "symbolic link refused" : std::strerror(errno);
    if (fd.Valid() && !append) {
        // Later lines of a new log still go to its end.
        int current = ::fcntl(fd.Get(), F_GETFL);
        ::fcntl(fd.Get(), F_SETFL, current | O_APPEND);
    }
    return fd;
}

bool IsSafeFileNamePart(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("\\/:.*?\"<>|", c) != nullptr) return false;
    }
    return true;
}

}  // namespace

std::string DateTimeText(const DateTime& t) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

bool JobLog::Open(int dirFd, std::string_view dosName, bool append, std::string& error) {
    if (!IsSafeFileNamePart(dosName.substr(0, dosName.rfind('.'))) ||
        dosName.find_first_of("\\/:") != std::string_view::npos) {
        error = "log file name refused";
        return false;
    }
    file_ = OpenForAppend(dirFd, dosName, append, error);
    toStandardError_ = false;
    return file_.Valid();
}

void JobLog::OpenToStandardError(std::string_view jobDescription) {
    file_ = UniqueFd();
    toStandardError_ = true;
    description_ = jobDescription;
}

void JobLog::Line(std::string_view text) {
    if (file_.Valid()) {
        WriteAll(file_.Get(), DosLine(text));
    } else if (toStandardError_) {
        std::string line = "qmserver: job " + description_ + ": " + std::string(text.substr(0, kMaxLine)) + "\n";
        WriteAll(2, line);
    }
}

void JobLog::Header(std::string_view description, const DateTime& start) {
    Line("Quillmar NLM job \"" + std::string(description) + "\" started " + DateTimeText(start));
}

bool AppendMessage(int sysRootFd, std::string_view recipient, std::string_view line, std::string& error) {
    if (!IsSafeFileNamePart(recipient)) {
        error = "recipient name refused: \"" + std::string(recipient) + "\"";
        return false;
    }
    UniqueFd mail = OpenDirectoryBelow(sysRootFd, {"MAIL"}, true, error);
    if (!mail.Valid()) return false;
    UniqueFd file = OpenForAppend(mail.Get(), UpperDos(recipient) + ".MSG", true, error);
    if (!file.Valid()) return false;
    if (!WriteAll(file.Get(), DosLine(line))) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qm::server
