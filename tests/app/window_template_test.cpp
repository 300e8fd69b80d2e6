// The window template as both programs take it: which strike each button makes, and the resource
// script that windres builds Velmiro.exe's templates from, read here as windres reads it, against
// the template the Qt window is built from.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/window_template.h"

namespace {

using namespace window_template;

// StrikeInputForButton turns a button id into a side and a strength, and ButtonStrike turns those
// into the messages to send. The expected pan stands ahead of the note because a synthesizer must
// have the pan before the note starts for the hit to sound on its side.
TEST(ButtonStrike, EachButtonSendsItsSidesPanThenItsVelocity)
{
    // Packed with the status in the low byte, then the two data bytes: 0x7F0AB9 is B9 0A 7F, a
    // control change on channel 10 that sets controller 10 (pan) to 127, and 0x000AB9 sets it to
    // 0.
    constexpr ShortMessage kPanLeftMsg = 0x000AB9, kPanRightMsg = 0x7F0AB9;
    // 99 24 7F is a note-on on channel 10 for key 36. Only the top byte differs between the
    // strengths: 0x7F, 0x5F and 0x40 are velocities 127, 95 and 64.
    constexpr ShortMessage kBig = 0x7F2499, kMedium = 0x5F2499, kSmall = 0x402499;
    struct Case {
        int button;
        ShortMessages expected;
    };
    const Case cases[] = {
        {IDC_A_BIG, {kPanLeftMsg, kBig}},        {IDC_A_MEDIUM, {kPanLeftMsg, kMedium}},
        {IDC_A_SMALL, {kPanLeftMsg, kSmall}},    {IDC_B_BIG, {kPanRightMsg, kBig}},
        {IDC_B_MEDIUM, {kPanRightMsg, kMedium}}, {IDC_B_SMALL, {kPanRightMsg, kSmall}},
    };
    for (const Case& c : cases) {
        const StrikeInput* in = StrikeInputForButton(c.button);
        // Fatal, because the next line dereferences the result.
        ASSERT_NE(in, nullptr) << c.button;
        EXPECT_EQ(ButtonStrike(in->side, in->strength), c.expected) << "button " << c.button;
    }
    // An id that is no strike button gives null, which a caller has to check before using the
    // input.
    EXPECT_EQ(StrikeInputForButton(999), nullptr);
    EXPECT_EQ(StrikeInputForButton(1006), nullptr);
    EXPECT_EQ(StrikeInputForButton(1), nullptr);
}

// A file that cannot be opened gives an empty string, not an error. The test still fails then: an
// empty script yields no dialogs, and an empty header leaves the ids unknown.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Trim(std::string s)
{
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F.
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    std::size_t first = 0;
    while (first < s.size() && std::isspace(static_cast<unsigned char>(s[first])))
        ++first;
    return s.substr(first);
}

// The resource script's names: the ids of resource.h and the Windows names the script uses.
class ScriptNames {
public:
    explicit ScriptNames(const std::string& header)
    {
        using namespace style;
        // The Windows names take their values from the template's own constants, so the script can
        // be read without the Windows headers.
        m_values = {{"WS_POPUP", kWsPopup},
                    {"WS_CHILD", kWsChild},
                    {"WS_VISIBLE", kWsVisible},
                    {"WS_CAPTION", kWsCaption},
                    {"WS_SYSMENU", kWsSysMenu},
                    {"WS_GROUP", kWsGroup},
                    {"WS_TABSTOP", kWsTabStop},
                    {"DS_MODALFRAME", kDsModalFrame},
                    {"DS_SETFONT", kDsSetFont},
                    {"DS_FIXEDSYS", kDsFixedSys},
                    {"WS_EX_APPWINDOW", kWsExAppWindow},
                    {"BS_PUSHBUTTON", kBsPushButton},
                    {"BS_DEFPUSHBUTTON", kBsDefPushButton},
                    {"BS_GROUPBOX", kBsGroupBox},
                    {"SS_LEFT", kSsLeft},
                    {"SS_ICON", kSsIcon},
                    {"SS_NOPREFIX", kSsNoPrefix},
                    {"IDOK", 1}};
        std::istringstream lines(header);
        for (std::string line; std::getline(lines, line);) {
            // A define without a value, such as an include guard, fails the third read and is
            // skipped. A value must begin with a number, or stol throws; base 0 takes both decimal
            // and 0x forms.
            std::istringstream words(line);
            std::string define, name, value;
            if (words >> define >> name >> value && define == "#define")
                m_values[name] = static_cast<std::uint32_t>(std::stol(value, nullptr, 0));
        }
    }

    // A number, a name or names joined by '|'.
    std::int64_t Value(const std::string& expression) const
    {
        // 64 bits wide, so that a negative id such as -1 and a style with bit 31 set both keep
        // their value and sign.
        std::int64_t value = 0;
        std::istringstream parts(expression);
        for (std::string part; std::getline(parts, part, '|');) {
            part = Trim(part);
            if (!part.empty() && (std::isdigit(static_cast<unsigned char>(part[0])) || part[0] == '-')) {
                value |= std::stoll(part, nullptr, 0);
                continue;
            }
            const auto it = m_values.find(part);
            // The fatal ASSERT forms cannot be used in a function that returns a value, so an
            // unknown name is recorded as a failure and then adds no bits.
            EXPECT_NE(it, m_values.end()) << "unknown name " << part;
            if (it != m_values.end())
                value |= it->second;
        }
        return value;
    }

private:
    std::map<std::string, std::uint32_t> m_values;
};

// Comma-separated fields, a quoted text kept whole.
std::vector<std::string> Fields(const std::string& text)
{
    // Starting with one empty field keeps back() valid; empty text therefore gives one empty
    // field, not none.
    std::vector<std::string> fields{""};
    bool quoted = false;
    for (char c : text) {
        // The quotes stay in the field for Unquoted to take off later: "a, b", 5 splits into "a,
        // b" and 5.
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    for (std::string& f : fields)
        f = Trim(f);
    return fields;
}

std::string Unquoted(const std::string& s)
{
    return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
}

struct ScriptDialog {
    std::vector<std::string> head;                 // the DIALOGEX line's fields
    std::map<std::string, std::string> statements; // STYLE, EXSTYLE, CAPTION, FONT
    // Eight fields each, in the order of the CONTROL statement: text or icon, id, class, style, x,
    // y, width, height.
    std::vector<std::vector<std::string>> controls;
};

// The DIALOGEX blocks of the script, by their name.
std::map<std::string, ScriptDialog> Dialogs(const std::string& script)
{
    std::map<std::string, ScriptDialog> dialogs;
    std::istringstream lines(script);
    // The block being read, or null between blocks. It points into the map, whose elements stay in
    // place when others are added.
    ScriptDialog* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line.rfind("//", 0) == 0)
            continue;
        if (const std::size_t at = line.find(" DIALOGEX "); at != std::string::npos) {
            current = &dialogs[line.substr(0, at)];
            // " DIALOGEX " is 10 characters long, so the fields start right after it.
            current->head = Fields(line.substr(at + 10));
        } else if (current && line == "END") {
            current = nullptr;
        } else if (current && line.rfind("CONTROL ", 0) == 0) {
            current->controls.push_back(Fields(line.substr(8)));
        } else if (current && !line.empty() && line != "BEGIN") {
            // The first word is the key and the rest its value, so each statement must fit on one
            // line. A control written in a short form such as LTEXT would land here too, and the
            // control count would then not match.
            const std::size_t space = line.find(' ');
            current->statements[line.substr(0, space)] = Trim(line.substr(space + 1));
        }
    }
    return dialogs;
}

TEST(WindowTemplate, TheResourceScriptStatesTheTemplates)
{
    const ScriptNames names(ReadFile(VELMIRO_SOURCE_DIR "/app/win32/resource.h"));
    const std::string script = ReadFile(VELMIRO_SOURCE_DIR "/app/win32/velmiro.rc");
    const std::map<std::string, ScriptDialog> dialogs = Dialogs(script);
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& [name, dialog] : dialogs) {
        SCOPED_TRACE(name);
        const int id = static_cast<int>(names.Value(name));
        // Any dialog but the main one is held against the About box; the id check that follows
        // catches a stranger.
        const Dialog& want = id == IDD_MAIN ? kMainDialog : kAboutDialog;
        EXPECT_EQ(id, want.id);
        ASSERT_EQ(dialog.head.size(), 4u);
        EXPECT_EQ(names.Value(dialog.head[0]), want.rect.x);
        EXPECT_EQ(names.Value(dialog.head[1]), want.rect.y);
        EXPECT_EQ(names.Value(dialog.head[2]), want.rect.cx);
        EXPECT_EQ(names.Value(dialog.head[3]), want.rect.cy);
        EXPECT_EQ(names.Value(dialog.statements.at("STYLE")), want.style);
        EXPECT_EQ(names.Value(dialog.statements.at("EXSTYLE")), want.exStyle);
        EXPECT_EQ(Unquoted(dialog.statements.at("CAPTION")), want.caption);
        const std::vector<std::string> font = Fields(dialog.statements.at("FONT"));
        ASSERT_EQ(font.size(), 5u);
        EXPECT_EQ(names.Value(font[0]), want.pointSize);
        EXPECT_EQ(Unquoted(font[1]), want.font);
        // Compared as text, not as numbers: the last field must be spelled 0x1.
        EXPECT_EQ(font[2] + font[3] + font[4], "000x1"); // weight 0, not italic, DEFAULT_CHARSET

        ASSERT_EQ(dialog.controls.size(), want.controls.size());
        for (std::size_t i = 0; i < want.controls.size(); ++i) {
            SCOPED_TRACE("control " + std::to_string(i));
            const std::vector<std::string>& got = dialog.controls[i];
            const Control& c = want.controls[i];
            ASSERT_EQ(got.size(), 8u);
            if (c.icon)
                EXPECT_EQ(names.Value(got[0]), c.icon);
            else
                EXPECT_EQ(Unquoted(got[0]), c.text);
            EXPECT_EQ(names.Value(got[1]), c.id);
            EXPECT_EQ(names.Value(got[2]), static_cast<int>(c.windowClass));
            // CONTROL adds WS_CHILD | WS_VISIBLE to the style the script gives.
            EXPECT_EQ(names.Value(got[3]) | style::kWsChild | style::kWsVisible, c.style);
            EXPECT_EQ(names.Value(got[4]), c.rect.x);
            EXPECT_EQ(names.Value(got[5]), c.rect.y);
            EXPECT_EQ(names.Value(got[6]), c.rect.cx);
            EXPECT_EQ(names.Value(got[7]), c.rect.cy);
        }
    }
    // The string table lies outside the dialog blocks, so the raw script is searched. The run of
    // spaces is part of the match, and realigning that line in the script breaks it.
    EXPECT_NE(script.find("IDS_ABOUT_MENU          \"" + std::string(kAboutMenuText) + "\""), std::string::npos);
    // The ids in resource.h must equal the constants of the shared template, as each side states
    // them separately.
    for (const auto& [name, value] : std::map<std::string, int>{{"IDD_ABOUT", IDD_ABOUT},
                                                                {"IDS_ABOUT_MENU", IDS_ABOUT_MENU},
                                                                {"IDD_MAIN", IDD_MAIN},
                                                                {"IDI_APP", IDI_APP}})
        EXPECT_EQ(names.Value(name), value) << name;
}

} // namespace
