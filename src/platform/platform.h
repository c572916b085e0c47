#pragma once
// The machine as the program sees it: one reference per seam. The real program and the
// tests each own the implementations and hand out this bundle.
#include "platform/allocator.h"
#include "platform/childprogram.h"
#include "platform/clock.h"
#include "platform/consoleout.h"
#include "platform/dosfiles.h"
#include "platform/environment.h"
#include "platform/ipx.h"
#include "platform/keyboard.h"
#include "platform/mouse.h"
#include "platform/printer.h"
#include "platform/netwareshell.h"
#include "platform/speaker.h"
#include "platform/textpage.h"

namespace qm {

struct Platform {
    Clock& clock;
    TextPage& page;
    Display& display;
    Keyboard& keyboard;
    Mouse& mouse;
    Speaker& speaker;
    Allocator& allocator;
    ConsoleOutput& out;
    Environment& environment;
    Printer& printer;
    DosFiles& files;
    NetWareShell& netware;
    Ipx& ipx;
    ChildProgram& child;
};

}  // namespace qm
