// Prints the window template (app/common/window_template.h) in the lines the resource dumper
// prints for the templates it reads from Velmiro.exe, so that the Wine test holds the built
// executable against the one template.
#include <cstdio>
#include <string>

#include "app/common/window_template.h"

namespace {

using namespace window_template;

void Print(const Dialog& dialog)
{
    std::printf("dialog id=%d ex=1 help=0 style=0x%08X exstyle=0x%08X pos=%d,%d,%d,%d menu=\"\" class=\"\" "
                "font=%d,0,0,1,%.*s items=%zu caption=\"%.*s\"\n",
                dialog.id, dialog.style, dialog.exStyle, dialog.rect.x, dialog.rect.y, dialog.rect.cx, dialog.rect.cy,
                dialog.pointSize, static_cast<int>(dialog.font.size()), dialog.font.data(), dialog.controls.size(),
                static_cast<int>(dialog.caption.size()), dialog.caption.data());
    for (const Control& c : dialog.controls) {
        const std::string text = c.icon ? "#" + std::to_string(c.icon) : "\"" + std::string(c.text) + "\"";
        std::printf("control id=%d help=0 style=0x%08X exstyle=0x00000000 pos=%d,%d,%d,%d class=#%d text=%s\n", c.id,
                    c.style, c.rect.x, c.rect.y, c.rect.cx, c.rect.cy, static_cast<int>(c.windowClass), text.c_str());
    }
}

} // namespace

int main()
{
    Print(kMainDialog);
    Print(kAboutDialog);
    std::printf("string id=%d text=\"%.*s\"\n", IDS_ABOUT_MENU, static_cast<int>(kAboutMenuText.size()),
                kAboutMenuText.data());
    return 0;
}
