/*
 * Starts another program and restores the console state when it ends. RunProgram finds the file
 * through ResolveProgram, splits the parameters, opens the redirection files and waits for the
 * child. The outcome is left in the shared IoError and in ChildExitCode. RedirectOutput and
 * RedirectInput are not cleared by a run, so they hold for the next one until the caller changes
 * them.
 */
#include "swap/programrunner.h"

#include <string>
#include <vector>

namespace qm {
namespace {

// Runs of blanks and tabs count as one separator and give no empty words. Quotes have no special
// meaning: they stay in the word, and a blank between them still splits it.
std::vector<std::string> Words(std::string_view parameters) {
    std::vector<std::string> words;
    std::string word;
    for (char c : parameters) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

CodeSet EveryCode() {
    CodeSet all;
    all.set();
    return all;
}

}  // namespace

void ProgramRunner::Startup() {
    trace_.Begin("MEMORY6");
    trace_.Done(false);
}

PathText ProgramRunner::ResolveProgram(const PathText& program) {
    const std::string_view name = program;
    // A name with a dot, colon or backslash is taken as complete.
    if (name.find_first_of(".:\\") != std::string_view::npos) return program;
    for (const char* ext : {".COM", ".EXE"}) {
        PathText candidate(program);
        candidate.Append(ext);
        if (files_.FileExists(candidate, Codes({2, 3}))) return candidate;
    }
    for (const char* ext : {".COM", ".EXE"}) {
        PathText candidate(program);
        candidate.Append(ext);
        PathText found = FindOnPath(paths_, candidate);
        if (!found.Empty()) return found;
    }
    // When nothing is found the bare name is passed on, and starting the child yields the error.
    return program;
}

void ProgramRunner::RunProgram(const PathText& program, std::string_view parameters) {
    ChildRequest request;
    request.program = ResolveProgram(program).Str();
    request.arguments = Words(parameters);

    // The redirection files are made (or opened) the DOS way; their errors are not shown,
    // a file that cannot be had just leaves the child on the console's own handle.
    DataFile output, input;
    {
        IgnoreCodes quiet(shared_, EveryCode());
        if (!RedirectOutput.Empty()) {
            files_.OpenFile(output, RedirectOutput, OpenMode::CreateOrTruncate);
            if (shared_.IoError == 0) request.output = RedirectOutput.Str();
        }
        if (!RedirectInput.Empty()) {
            files_.OpenFile(input, RedirectInput, OpenMode::ReadOnly);
            if (shared_.IoError == 0) request.input = RedirectInput.Str();
        }
    }

    input_.ShowCursor();
    const ChildOutcome outcome = child_.Run(request);
    shared_.IoError = static_cast<std::int16_t>(outcome.startError);
    // A child that did not start has no exit code; 0 then says nothing, so IoError has to be
    // looked at first.
    ChildExitCode = outcome.startError == 0 ? outcome.exitCode : 0;

    input_.HideCursor();
    // Closing the files can change IoError, so the child's result is kept and put back afterwards.
    const std::int16_t result = shared_.IoError;
    {
        IgnoreCodes quiet(shared_, EveryCode());
        if (FileAccess::FileIsOpen(output)) files_.CloseFile(output);
        if (FileAccess::FileIsOpen(input)) files_.CloseFile(input);
    }
    shared_.IoError = result;
    if (input_.MousePresent) mouse_.Reset();
}

}  // namespace qm
