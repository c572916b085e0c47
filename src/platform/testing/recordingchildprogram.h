#pragma once
// A child program for tests: records every request and answers with a set outcome;
// `during` runs while the "child" has the terminal.
#include <functional>
#include <vector>

#include "platform/childprogram.h"

namespace qm {

class RecordingChildProgram final : public ChildProgram {
public:
    ChildOutcome Run(const ChildRequest& request) override {
        requests.push_back(request);
        if (during) during(request);
        return outcome;
    }
    std::vector<ChildRequest> requests;
    ChildOutcome outcome;
    std::function<void(const ChildRequest&)> during;
};

}  // namespace qm
