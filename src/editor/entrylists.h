#pragma once
// The directory list and the file list of a job: two windows over the job edit
// buffer's eight directory and eight file-mask slots, kept sorted, with a bar that
// stays where it was from one opening to the next, also across jobs.
#include <cstdint>
#include <string_view>

#include "console/joblist.h"
#include "toolkit/boxes.h"
#include "toolkit/helpviewer.h"
#include "toolkit/lineinput.h"
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/jobrecord.h"

namespace qm {

class EntryLists {
public:
    // formRight: the right screen column of the job form window, which places the lists.
    EntryLists(const ScreenToolkit& ui, Boxes& boxes, LineInput& lineInput, HelpViewer& help, JobList& jobs,
               int formRight = 77)
        : ui_(ui), boxes_(boxes), lineInput_(lineInput), help_(help), jobs_(jobs),
          formRight_(formRight) {}

    void EditDirectoryList();
    void EditFileList();

    // Used slots of the edit buffer's lists, set by the job form.
    std::int16_t DirectoryCount = 1;
    std::int16_t FileMaskCount = 4;
    // The bar positions, 1-based; the first shown entry is always 1.
    std::int16_t DirectoryBar = 1;
    std::int16_t FileMaskBar = 1;

private:
    // What tells the two lists apart.
    struct List {
        std::int16_t& count;
        std::int16_t& bar;
        std::size_t slotOffset, slotStride, capacity;
        int left, top, right, bottom;
        std::string_view title;
        int rowWidth;
        std::string_view prompt;
        int promptBlanks;
        int entryColumn;
        std::uint8_t entryLength;
        std::uint16_t helpTopic;
        std::string_view fullMessage, emptyMessage;
        bool cursorShown;  // the file list hides the cursor on opening and shows it in the entry box
    };
    List Directories();
    List FileMasks();

    void EditList(List list);
    void DrawRows(const List& list);
    void ChangeEntry(const List& list);
    void AddEntry(const List& list);
    // The text typed in the entry box, trimmed; start is the text the edit begins with.
    Text ReadEntry(const List& list, const Text& start, bool restartFromStart);
    void Message(std::string_view text);
    void SortEntries(const List& list);
    void DeleteEntry(const List& list);

    Text Entry(const List& list, int k) const;
    void SetEntry(const List& list, int k, std::string_view text);

    const ScreenToolkit& ui_;
    Boxes& boxes_;
    LineInput& lineInput_;
    HelpViewer& help_;
    JobList& jobs_;
    int formRight_;
};

}  // namespace qm
