#pragma once
// The job form: the window with the job's fields in brackets, the boxes that preview
// its recipients, directories and file masks, the value tables of its option fields,
// the defaults of a new job and the recipients exchange file the form prepares.
#include <cstdint>

#include "console/joblist.h"
#include "editor/entrylists.h"
#include "toolkit/calendar.h"
#include "toolkit/options.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/textfiles.h"
#include "toolkit/windows.h"
#include "wire/jobrecord.h"
#include "wire/ptext.h"

namespace qm {

// Stored value k is the text at position k.
inline const OptionTable kOperationTable{"4", "Scan   Programs ", "Delete Integrity", "Check  Integrity",
                                         "Mark   Integrity", ""};
inline const OptionTable kActionTable{"4", "Remove Viruses From", "Erase Infected Files", "Move Infected Files",
                                      "Scan Only", ""};
// Stored 1 for the first text, 0 for the second.
inline const OptionTable kIncludeExcludeTable{"2", "Include", "Exclude", "", "", ""};

// The recipients exchange file in the current directory: the job's names, one a line.
inline constexpr const char* kRecipientsExchangeFile = "QMMSG.USR";

class JobForm {
public:
    // serverName and attachPath: the server the console is attached to and its attach
    // path ("SYS:"); read when a new job is prepared.
    JobForm(const ScreenToolkit& ui, Calendar& calendar, Options& options, TextFiles& textFiles, JobList& jobs,
            EntryLists& lists, TextWindow& formWindow, const Text& serverName, const Text& attachPath,
            PathText exchangeFile = PathText(kRecipientsExchangeFile))
        : ui_(ui), calendar_(calendar), options_(options), textFiles_(textFiles), jobs_(jobs), lists_(lists),
          formWindow_(formWindow), serverName_(serverName), attachPath_(attachPath), exchangeFile_(exchangeFile) {}

    // Opens the form window with its title and the 17 template lines.
    void DrawJobTemplate(bool accessMonitoring);
    // Fills the job edit buffer: the list's current job, or the defaults of a new one;
    // rewrites the recipients exchange file with the job's names and sets the counts of
    // the directory and file lists.
    void PrepareJobBuffer(bool existing);
    // Writes every value of the edit buffer into its place on the form.
    void ShowJobValues(bool accessMonitoring);

    // The Yes/No text of a stored flag and the flag of a chosen text.
    PText<40> YesNoText(std::uint8_t flag) const { return flag == 1 ? options_.YesText : options_.NoText; }
    std::uint8_t YesNoFlag(std::string_view text) const { return text == options_.YesText.View() ? 1 : 0; }

    JobRecord& Job() { return *jobs_.EditBuffer(); }
    TextWindow& FormWindow() { return formWindow_; }
    const PathText& ExchangeFile() const { return exchangeFile_; }
    const Text& ServerName() const { return serverName_; }

    static constexpr int kValueColumn = 23;
    // The widths of the fields between their brackets.
    static constexpr int kTextWidth = 24;  // Description, Volume, Starting Path, Log File, Path
    static constexpr int kFlagWidth = 3;   // the Yes/No fields
    static constexpr int kOperationWidth = 16;
    static constexpr int kActionWidth = 20;
    static constexpr int kModeWidth = 7;  // Include/Exclude of Directories and Files

private:
    std::uint8_t ValueAttr() const;

    const ScreenToolkit& ui_;
    Calendar& calendar_;
    Options& options_;
    TextFiles& textFiles_;
    JobList& jobs_;
    EntryLists& lists_;
    TextWindow& formWindow_;
    const Text& serverName_;
    const Text& attachPath_;
    PathText exchangeFile_;
};

}  // namespace qm
