#pragma once
// What the program was started with: its arguments and the environment variables.
#include <optional>
#include <string>
#include <vector>

namespace qm {

class Environment {
public:
    virtual ~Environment() = default;
    // The command-line arguments without the program name.
    virtual const std::vector<std::string>& Arguments() const = 0;
    virtual std::optional<std::string> Variable(const std::string& name) const = 0;
    // The host path of the running program's binary.
    virtual std::string ProgramPath() const = 0;
};

}  // namespace qm
