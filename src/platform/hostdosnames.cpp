// DOS names: upper case, path names, the 8.3 rule and the wildcard match.
#include "platform/hostdosparts.h"

#include <cstring>

#include "host/confinedpath.h"
#include "wire/uppercase.h"

namespace qm::hostdos {

std::vector<std::string> SplitNames(const std::string& s, bool slashToo) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : s) {
        if (c == '\\' || (slashToo && c == '/')) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string Join(const std::vector<std::string>& parts, char separator) {
    std::string s;
    for (const auto& p : parts) {
        if (!s.empty()) s.push_back(separator);
        s += p;
    }
    return s;
}

// A name as DOS lists it: 1-8 characters, optionally a dot and 1-3 more, no blanks.
bool IsShortName(const std::string& name) {
    if (name == "." || name == "..") return true;
    auto dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (char c : base + ext) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 32 || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr) return false;
    }
    return true;
}

// The 11-character directory form of a name or pattern; "*" fills its part with "?".
std::string DirectoryForm(const std::string& name) {
    if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
    std::string form(11, ' ');
    auto dot = name.find('.');
    auto fill = [&](const std::string& part, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                for (std::size_t k = i; k < width; ++k) form[at + k] = '?';
                return;
            }
            form[at + i] = UpperAscii(part[i]);
        }
    };
    fill(name.substr(0, dot), 0, 8);
    if (dot != std::string::npos) fill(name.substr(dot + 1), 8, 3);
    return form;
}

bool MatchesPattern(const std::string& patternForm, const std::string& name) {
    std::string form = DirectoryForm(name);
    for (std::size_t i = 0; i < 11; ++i)
        if (patternForm[i] != '?' && patternForm[i] != form[i]) return false;
    return true;
}

// The volume label as find-first returns it: up to 8 characters, a dot, the rest.
std::string LabelEntryName(const std::string& label) {
    std::string l = label.substr(0, 11);
    if (l.size() <= 8) return l;
    return l.substr(0, 8) + "." + l.substr(8);
}

}  // namespace qm::hostdos
