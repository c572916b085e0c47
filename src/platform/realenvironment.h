/*
 * Keeps its own copies of the arguments and program path, so the reference from Arguments holds
 * while the object lives; Variable asks the process environment.
 */
#pragma once
#include "platform/environment.h"

namespace qm {

// The process's own arguments and environment.
class ProcessEnvironment final : public Environment {
public:
    ProcessEnvironment(int argc, char** argv);
    const std::vector<std::string>& Arguments() const override { return arguments_; }
    std::optional<std::string> Variable(const std::string& name) const override;
    std::string ProgramPath() const override { return programPath_; }

private:
    std::vector<std::string> arguments_;
    std::string programPath_;
};

}  // namespace qm
