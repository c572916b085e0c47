#pragma once
// The two full-width windows behind every screen of the console: the shaded background
// and the title bar.
#include "toolkit/screentoolkit.h"
#include "toolkit/windows.h"
#include "wire/ptext.h"

namespace qm {

class Background {
public:
    explicit Background(const ScreenToolkit& ui);

    // The console's title line, 77 characters; /T shows the long version.
    void SetTitle(bool longVersion);
    void ShowBackground();
    void ShowTitleBar();
    void CloseTitleBar();
    void CloseBackground();

    ShortText TitleText;
    TextWindow BackgroundWindow;
    TextWindow TitleBarWindow;

private:
    const ScreenToolkit& ui_;
};

}  // namespace qm
