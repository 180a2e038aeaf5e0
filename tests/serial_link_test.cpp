// The port popup, the port choice and the error line, on real pseudo-terminals.
#include "framework/msgbox.h"
#include "tests/child_process.h"
#include "tests/pty_helper.h"
#include "tests/window_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <memory>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::AllByteValues;
using testing_support::MakeWindow;
using testing_support::PortLink;
using testing_support::Pty;
using testing_support::Pump;
using testing_support::PumpUntil;
using testing_support::ScopedControlLines;
using testing_support::ScopedPortList;

namespace {

using Rows = std::vector<std::string>;
// The exact text of the message box a failed port choice shows. Boxes are compared with it
// character for character, the doubled space included, so it must follow any change to the
// window's message.
const char* const failureText = "Failure to open serial  port!!";

// The popup's events go to the window's handlers, as the layout binds them.
void BindPopup(const fw::Ref<class Window1>& w)
{
    // Tests drive the window only through the popup's events. BuildList raises Open and expects
    // rows, and SetListIndex or a user pick must reach the Change handler, so both bindings have
    // to be in place before any step of a test.
    auto popup = w->serialPopup();
    fw::RuntimeAddEventHandler(popup, "Change", fw::RuntimeCreateDelegate(&Window1::serialPopup_Change, w));
    fw::RuntimeAddEventHandler(popup, "Open", fw::RuntimeCreateDelegate(&Window1::serialPopup_Open, w));
}

// Labels are read as std::string so gtest can compare them with literals and print both sides when
// they differ.
std::string Text(const fw::Ref<fw::Label>& label)
{
    return label->Text().ToStdString();
}

// Reads every row from index 0 up to ListCount. The result starts with the "None" row the window
// puts first and keeps the listed order after it.
Rows PopupRows(const fw::Ref<fw::PopupMenu>& popup)
{
    Rows rows;
    for (fw::Integer i = 0; i < popup->ListCount(); ++i)
        rows.push_back(popup->List(i).ToStdString());
    return rows;
}

// A port with a shown name and a device path but no identity. It serves paths that are no
// pseudo-terminal of the fixture: a missing path, a temporary file or a link.
fw::Ref<fw::SerialPort> PortAt(const std::string& name, const std::string& path)
{
    return fw::New<fw::SerialPort>(fw::String(name), fw::String(path));
}

// What a port choice that fails leaves behind, also as lines for a child process to hand back.
struct Failure {
    // The text of each box shown during the choice, in the order shown; a failed choice must show
    // exactly one.
    Rows boxes;
    // Taken inside the box handler, so they tell what the labels said at the moment the box
    // appeared rather than after it returned.
    std::string statusWhenBoxShown, errorLineWhenBoxShown;
    std::string status, portName, errorLine;
    // Both flags start opposite to what a failed choice must leave. A record that was never filled
    // in, or was read back short from a child, then fails the checks instead of passing them.
    bool hasSerial = false, serialOpen = true;
    fw::Integer ourSerialPort = 0, ignoreCountsTimer = 0;

    // Writes one value per line: the box count, each box, then the fixed fields in a set order
    // that FromLines reads back in the same order. A line break inside a box or label text would
    // shift every later field. The flags print as 0 or 1, which operator>> reads back as bool.
    std::string Lines() const
    {
        std::ostringstream out;
        out << boxes.size() << '\n';
        for (const std::string& box : boxes)
            out << box << '\n';
        out << statusWhenBoxShown << '\n'
            << errorLineWhenBoxShown << '\n'
            << status << '\n'
            << portName << '\n'
            << errorLine << '\n'
            << hasSerial << '\n'
            << serialOpen << '\n'
            << ourSerialPort << '\n'
            << ignoreCountsTimer << '\n';
        return out.str();
    }
    // The count is read with atoi, so a missing or non-numeric first line gives no boxes, and the
    // box loop stops early if the lines run out. Strings are read with getline because they hold
    // spaces, "Port Name: " for one, and may be empty. The four numbers come last because
    // operator>> skips the line breaks between them.
    static Failure FromLines(std::istream& in)
    {
        Failure f;
        std::string line;
        std::getline(in, line);
        for (int n = std::atoi(line.c_str()); n > 0 && std::getline(in, line); --n)
            f.boxes.push_back(line);
        std::getline(in, f.statusWhenBoxShown);
        std::getline(in, f.errorLineWhenBoxShown);
        std::getline(in, f.status);
        std::getline(in, f.portName);
        std::getline(in, f.errorLine);
        in >> f.hasSerial >> f.serialOpen >> f.ourSerialPort >> f.ignoreCountsTimer;
        return f;
    }
};

// Lists the one port and chooses it, in the given window.
Failure ChooseFailingPort(const fw::Ref<class Window1>& w, const fw::Ref<fw::SerialPort>& port)
{
    // Only this port is listed while the choice is made, so row 1 of the built list names it.
    ScopedPortList list({ port });
    Failure f;
    // The handler captures the labels so their order against the box can be checked. The handler
    // that was in place before is put back before the final labels are read.
    fw::MsgBoxHandler previous = fw::SetMsgBoxHandler([&](const fw::String& text) {
        f.boxes.push_back(text.ToStdString());
        f.statusWhenBoxShown = Text(w->StaticStatus());
        f.errorLineWhenBoxShown = Text(w->StaticSerialError());
    });
    // Building the list selects "None", which rewrites the labels, so the markers below are set
    // only after it.
    w->serialPopup()->RaiseEvent("Open");
    // These are markers set after the list is built. If "before" is seen inside the box handler,
    // the labels had not yet been rewritten. If 7 survives, no opening started the ignore window,
    // since an opening sets it to 40.
    w->StaticStatus()->SetText("before");
    w->StaticPortName()->SetText("before");
    w->ignoreCountsTimer = 7;
    // Row 1 is the one listed port. Selecting it raises Change, which tries to open the port and
    // here fails.
    w->serialPopup()->SetListIndex(1);
    fw::SetMsgBoxHandler(previous);
    f.status = Text(w->StaticStatus());
    f.portName = Text(w->StaticPortName());
    f.errorLine = Text(w->StaticSerialError());
    // Together the two flags tell an unopened object kept by the window from no object at all.
    f.hasSerial = bool(w->Serial1);
    f.serialOpen = w->Serial1 && w->Serial1->IsOpen();
    f.ourSerialPort = w->ourSerialPort;
    f.ignoreCountsTimer = w->ignoreCountsTimer;
    // Drops the window's serial object before returning, so the next case or TearDown starts
    // without it.
    w->Serial1 = nullptr;
    return f;
}

// Chooses the port as nobody, in a forked child of this test: root opens any device.
// The child needs nothing it would have to reach on disk: the window is already made.
// None when this root cannot become nobody.
std::optional<Failure> ChooseAsUnprivilegedUser(
    const fw::Ref<class Window1>& w, const fw::Ref<fw::SerialPort>& port)
{
    // The exit status the child returns when it cannot become nobody. The parent reads it as a
    // reason to skip, and any other non-zero status as a failure.
    constexpr int cannotDrop = 126;
    const testing_support::ChildRun run = testing_support::RunChild([&] {
        const gid_t nobody = 65534;
        // setgroups and setgid need root's privilege, so they come before setuid, which gives it
        // up. After that the child can no longer open a device readable by its owner only.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            return cannotDrop;
        // The child hands its result back as text on stdout, which RunChild collects into run.out
        // for FromLines.
        std::fputs(ChooseFailingPort(w, port).Lines().c_str(), stdout);
        return 0;
    });
    // Only a clean exit with cannotDrop means skip. A crash or any other status is reported below,
    // and the output is parsed anyway so the later checks show what did arrive.
    if (run.exited && run.status == cannotDrop)
        return std::nullopt;
    EXPECT_TRUE(run.exited && run.status == 0) << "the unprivileged child: " << run.status << "\n" << run.err;
    std::istringstream in(run.out);
    return Failure::FromLines(in);
}

class SerialLink : public ::testing::Test {
protected:
    // Each test gets a fresh window bound to its popup. Every box is captured into boxes so a test
    // can assert that none appeared, and the handler in place before is kept for TearDown.
    void SetUp() override
    {
        w = MakeWindow();
        BindPopup(w);
        previousBox
            = fw::SetMsgBoxHandler([this](const fw::String& text) { boxes.push_back(text.ToStdString()); });
    }
    void TearDown() override
    {
        // The window outlives the test in the framework's list: its port goes now.
        w->Serial1 = nullptr;
        fw::SetMsgBoxHandler(previousBox);
    }

    // Each pty is held by unique_ptr, so the reference returned stays valid when the vector grows.
    // As the first member, the vector is destroyed after the window reference, once the window's
    // port is already dropped.
    Pty& NewPty() { return *ptys.emplace_back(std::make_unique<Pty>()); }
    fw::Ref<fw::PopupMenu> Popup() { return w->serialPopup(); }
    void BuildList() { Popup()->RaiseEvent("Open"); }
    // The user picks the row in the popup's box, also the row already selected.
    void UserPicks(int row)
    {
        // A pick sets the index and then emits activated by hand, as a click would. For the row
        // already shown, setCurrentIndex changes nothing, so only activated reaches the window;
        // this lets the same port be chosen twice.
        auto* combo = qobject_cast<QComboBox*>(Popup()->Widget());
        ASSERT_TRUE(combo);
        combo->setCurrentIndex(row);
        emit combo->activated(row);
    }
    // One 50 ms tick that finds these bytes waiting.
    void Tick(Pty& pty, const std::string& bytes)
    {
        // The wait needs exactly these bytes to be waiting, so nothing may be left over from an
        // earlier write. An empty string passes at once, and the tick then reads nothing.
        pty.Write(bytes);
        ASSERT_TRUE(PumpUntil([&] { return w->Serial1->LookAhead().Bytes().size() == bytes.size(); }));
        // Calls the timer's handler directly, so the test decides when a tick happens.
        w->Timer2_Action(nullptr);
        EXPECT_EQ(w->Serial1->LookAhead().Bytes(), "") << "a tick takes all the input";
    }
    void ExpectNoPortChosen()
    {
        // After "None" the window keeps an unopened serial object rather than none at all. The
        // ASSERT stops the test before the calls below could dereference a null one.
        ASSERT_TRUE(w->Serial1);
        EXPECT_FALSE(w->Serial1->IsOpen());
        EXPECT_EQ(Text(w->StaticPortName()), "Port Name: ");
        EXPECT_EQ(Text(w->StaticStatus()), "Not Open");
        EXPECT_EQ(Text(w->StaticSerialError()), "");
    }
    void ExpectOpen(const std::string& name)
    {
        ASSERT_TRUE(w->Serial1);
        EXPECT_TRUE(w->Serial1->IsOpen());
        EXPECT_EQ(Text(w->StaticStatus()), "Open");
        EXPECT_EQ(Text(w->StaticPortName()), "Port Name: " + name);
        // A pty has no DTR and RTS lines; with a USB adapter the line reads "Serial Port Error: None".
        EXPECT_EQ(Text(w->StaticSerialError()), "Serial Port Error: 105 ");
        // The opening starts an ignore window of 40 ticks; the counting test shows each tick takes
        // one off it.
        EXPECT_EQ(w->ignoreCountsTimer, 40);
    }

    std::vector<std::unique_ptr<Pty>> ptys; // outlive the window's serial object
    // The port list the window asks for; each test fills it with Set before building the popup.
    ScopedPortList list;
    fw::Ref<class Window1> w;
    // Texts of every box shown since SetUp; tests clear it between cases.
    Rows boxes;
    fw::MsgBoxHandler previousBox;
};

// ---- The list -----------------------------------------------------------------

TEST_F(SerialLink, ListsNoneThenTheSystemsPortsAndStartsWithNoPortChosen)
{
    Pty& a = NewPty();
    Pty& b = NewPty();
    struct Case {
        const char* label;
        std::vector<fw::Ref<fw::SerialPort>> ports;
        Rows rows;
    };
    for (const Case& c : { Case { "no ports", {}, { "None" } },
             Case { "two ports", { a.Port(), b.Port() }, { "None", a.Name(), b.Name() } } }) {
        SCOPED_TRACE(c.label);
        // Each case starts over: new ports listed, the ask counter at zero, no serial object and
        // the status reset. No case can see the previous one's result.
        list.Set(c.ports);
        list.asked = 0;
        w->Serial1 = nullptr;
        w->StaticStatus()->SetText("Not Open");
        BuildList();
        EXPECT_EQ(PopupRows(Popup()), c.rows);
        // There is one ask for the count and two for each row, so two ports give 5 asks and no
        // ports give 1.
        EXPECT_EQ(list.asked, static_cast<int>(2 * c.ports.size() + 1)) << "asked anew before every row";
        // Selecting "None" while the list is built is a Change: the window has an unopened serial object.
        EXPECT_EQ(Popup()->ListIndex(), 0);
        // ourSerialPort is the row minus one, so "None" at row 0 gives -1.
        EXPECT_EQ(w->ourSerialPort, -1);
        ExpectNoPortChosen();

        // Ticking both timers with no port open neither opens anything nor counts, so the counts
        // per minute stay "0".
        w->Timer2_Action(nullptr);
        w->Timer1_Action(nullptr);
        EXPECT_EQ(Text(w->StaticStatus()), "Not Open") << "\"No Port Opened\" never shows";
        EXPECT_EQ(Text(w->StaticCPM()), "0");
        EXPECT_EQ(w->tempCountsSum, 0);
    }
    EXPECT_EQ(boxes, Rows {});
}

TEST_F(SerialLink, NoRowSelectedIsHandledLikeNone)
{
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    Popup()->SetListIndex(1);
    ASSERT_TRUE(w->Serial1->IsOpen());
    // With the rows gone, the Change arrives with row -1. ourSerialPort becomes -1 - 1 = -2, and
    // the open port is released as for "None".
    Popup()->DeleteAllRows(); // the selection goes: a Change with row -1
    EXPECT_EQ(w->ourSerialPort, -2);
    ExpectNoPortChosen();
}

TEST_F(SerialLink, ARowOpensThePortItNamesWhereverTheSystemListsItNow)
{
    Pty& a = NewPty();
    Pty& b = NewPty();
    Pty& c = NewPty();
    struct Case {
        const char* label;
        std::vector<Pty*> listedNow;
        int row;
        Pty* opens; // none: the port is gone, and the choice fails
    };
    for (const Case& k : {
             Case { "another port listed first: a's row", { &c, &a, &b }, 1, &a },
             Case { "another port listed first: b's row", { &c, &a, &b }, 2, &b },
             Case { "a unplugged: a's row", { &b }, 1, nullptr },
             Case { "a unplugged: b's row", { &b }, 2, &b },
             Case { "no port left: a's row", {}, 1, nullptr },
             Case { "no port left: b's row", {}, 2, nullptr },
         }) {
        SCOPED_TRACE(k.label);
        // The list is built from a and b, then the system's list is replaced before the choice.
        // The row's port therefore has to be found again among the ports listed now.
        list.Set({ a.Port(), b.Port() });
        BuildList();
        std::vector<fw::Ref<fw::SerialPort>> now;
        for (Pty* p : k.listedNow)
            now.push_back(p->Port());
        list.Set(now);
        boxes.clear();
        w->StaticSerialError()->SetText("before");

        Popup()->SetListIndex(k.row);
        // ourSerialPort follows the row even when the opening fails: row 2 gives 1.
        EXPECT_EQ(w->ourSerialPort, k.row - 1);
        for (Pty* p : { &a, &b, &c })
            EXPECT_EQ(p->OpenDescriptors(), p == k.opens ? 2 : 1) << "only the named device is opened";
        if (k.opens) {
            ExpectOpen(k.opens->Name());
            EXPECT_EQ(boxes, Rows {});
        } else {
            EXPECT_EQ(boxes, Rows { failureText });
            EXPECT_EQ(Text(w->StaticSerialError()), "Serial Port Error: 101 Port Not Found");
            EXPECT_EQ(Text(w->StaticStatus()), "Not Open");
            EXPECT_EQ(Text(w->StaticPortName()), "Port Name: ");
        }
        // Choosing "None" releases the port, so the next case starts with every pty at one
        // descriptor.
        Popup()->SetListIndex(0);
    }
}

// USB adapters replugged in another order swap their names: a row opens the adapter
// it was listed for, by the identity the system gave it then, and never another.
TEST_F(SerialLink, ARowOpensTheAdapterItWasListedForUnderWhateverNameItHasNow)
{
    Pty& a = NewPty();
    Pty& b = NewPty();
    Pty& c = NewPty();
    const std::string idA = "usb:0403:6001:A10K2E3F", idB = "usb:0403:6001:A90J1X2C",
                      idC = "by-id:usb-Prolific_Technology_Inc._USB-Serial_Controller-if00-port0";
    // The third argument gives the port an identity beside its name and path. The lists below are
    // rebuilt from new objects, so only the identity ties a new entry to the adapter a row was
    // listed for.
    auto adapter = [](const std::string& name, const Pty& device, const std::string& identity) {
        return fw::New<fw::SerialPort>(fw::String(name), fw::String(device.Path()), fw::String(identity));
    };
    struct Case {
        const char* label;
        std::vector<fw::Ref<fw::SerialPort>> listedNow;
        Pty* opens; // none: the adapter is gone, and the choice fails
        std::string nameShown;
    };
    for (const Case& k : {
             Case { "unchanged", { adapter("ttyUSB0", a, idA), adapter("ttyUSB1", b, idB) }, &a, "ttyUSB0" },
             Case { "the two swapped", { adapter("ttyUSB0", b, idB), adapter("ttyUSB1", a, idA) }, &a,
                 "ttyUSB1" },
             Case { "it went, the other now under its name", { adapter("ttyUSB0", b, idB) }, nullptr, "" },
             Case { "it went, a third adapter under its name", { adapter("ttyUSB0", c, idC) }, nullptr, "" },
         }) {
        SCOPED_TRACE(k.label);
        // Traced for "the two swapped": row 1 was listed as ttyUSB0 with a's identity. Now ttyUSB1
        // carries that identity and a's path, so the row opens a and the name shown is ttyUSB1.
        list.Set({ adapter("ttyUSB0", a, idA), adapter("ttyUSB1", b, idB) });
        BuildList();
        ASSERT_EQ(PopupRows(Popup()), (Rows { "None", "ttyUSB0", "ttyUSB1" }));
        list.Set(k.listedNow);
        boxes.clear();

        Popup()->SetListIndex(1); // the row "ttyUSB0"
        for (Pty* p : { &a, &b, &c })
            EXPECT_EQ(p->OpenDescriptors(), p == k.opens ? 2 : 1) << "only the listed adapter is opened";
        if (k.opens) {
            ExpectOpen(k.nameShown);
            EXPECT_EQ(boxes, Rows {});
        } else {
            EXPECT_EQ(boxes, Rows { failureText });
            EXPECT_EQ(Text(w->StaticSerialError()), "Serial Port Error: 101 Port Not Found");
        }
        Popup()->SetListIndex(0);
    }
}

TEST_F(SerialLink, APortThatGoesWhileTheListIsBuiltIsLeftOutAndTheOthersWork)
{
    Pty& a = NewPty();
    Pty& b = NewPty();
    // Two ports when the count is asked, one when the second port is asked for.
    int asked = 0;
    // The count and the first row see two ports, but from the fourth ask on only b is listed. The
    // lookup of the second row, at index 1, then finds nothing in a one-port list.
    fw::SerialPortProvider previous = fw::SetSerialPortProvider([&] {
        ++asked;
        return asked <= 3 ? std::vector { a.Port(), b.Port() } : std::vector { b.Port() };
    });
    BuildList();
    // The provider is put back before the choice, so the choice looks up the fixture's list, which
    // is set to a alone.
    fw::SetSerialPortProvider(previous);
    EXPECT_EQ(PopupRows(Popup()), (Rows { "None", a.Name() }));

    list.Set({ a.Port() });
    Popup()->SetListIndex(1);
    ExpectOpen(a.Name());
}

// ---- Opening and counting -----------------------------------------------------

TEST_F(SerialLink, OpeningAPtySetsTheCountersLineUp)
{
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    Popup()->SetListIndex(1);

    EXPECT_EQ(boxes, Rows {});
    EXPECT_EQ(w->ourSerialPort, 0);
    ExpectOpen(pty.Name());
    // The window opens at 57600 with 8 data bits, while a connection left to its defaults opens at
    // 9600 (see the serial layer's tests).
    const termios t = pty.Attributes();
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

// On a port with DTR and RTS nothing overwrites the line the opening writes.
TEST_F(SerialLink, OpeningAPortWithControlLinesRaisesDtrAndRtsAndTheErrorLineSaysNone)
{
    // With the recorder in place, DTR and RTS reach it instead of the pty. No error from them
    // overwrites the line the opening wrote, so it reads "None" rather than the pty's "105 ".
    ScopedControlLines lines;
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    Popup()->SetListIndex(1);

    // The window raises both lines, DTR first, each set to true.
    EXPECT_EQ(lines.calls,
        (std::vector<ScopedControlLines::Call> {
            { fw::ControlLine::DataTerminalReady, true }, { fw::ControlLine::RequestToSend, true } }));
    EXPECT_EQ(Text(w->StaticSerialError()), "Serial Port Error: None");
    EXPECT_EQ(Text(w->StaticStatus()), "Open");
    EXPECT_EQ(Text(w->StaticPortName()), "Port Name: " + pty.Name());
    EXPECT_EQ(w->ignoreCountsTimer, 40);
    EXPECT_EQ(pty.Speed(), 57600);
    EXPECT_EQ(pty.Attributes().c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(boxes, Rows {});
}

TEST_F(SerialLink, CountsEveryByteAfterTheFortyDroppedTicks)
{
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    Popup()->SetListIndex(1);
    ASSERT_EQ(w->ignoreCountsTimer, 40);

    // Forty ticks, with nothing waiting on every fourth one. Bytes read in the ignore window are
    // taken from the device but not counted, and each tick takes one off the counter.
    for (int tick = 1; tick <= 40; ++tick)
        Tick(pty, tick % 4 == 0 ? std::string() : std::string("drop"));
    EXPECT_EQ(w->ignoreCountsTimer, 0);
    EXPECT_EQ(w->tempCountsSum, 0) << "the line settles: nothing of the first two seconds counts";

    fw::Integer total = 0;
    // Bursts of every byte value, an empty tick and a lone newline. Each byte adds one to the sum,
    // whatever its value.
    for (const std::string& bytes :
        { AllByteValues(1), std::string(), AllByteValues(4), std::string("\n") }) {
        Tick(pty, bytes);
        total += static_cast<fw::Integer>(bytes.size());
        EXPECT_EQ(w->tempCountsSum, total) << "one pulse per byte, whatever its value";
    }
    // Timer1 shows the sum counted so far as counts per minute; with the bursts above that is
    // "1281".
    w->Timer1_Action(nullptr);
    EXPECT_EQ(Text(w->StaticCPM()), "1281");
}

// ---- Failing to open ----------------------------------------------------------

struct FailureCase {
    const char* label;
    // How the failure is brought about; the switch in the test picks the setup for each kind.
    enum { MissingPath, NotASerialDevice, NotPermitted } kind;
    std::string errorLine;
    // gtest prints a parameter through PrintTo, so a failing case shows its label.
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }
};

class SerialLinkFailure : public SerialLink, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(SerialLinkFailure, ShowsTheBoxThenNotOpenAndTheErrorLineSaysWhy)
{
    const FailureCase& c = GetParam();
    Failure f;
    switch (c.kind) {
    case FailureCase::MissingPath:
        f = ChooseFailingPort(w, PortAt("ttyGONE0", "/nonexistent/ttyGONE-link-test"));
        break;
    case FailureCase::NotASerialDevice: {
        // mkstemp replaces the Xs and creates an empty regular file, so the path exists but is no
        // serial device.
        char file[] = "/tmp/vantrope-file-XXXXXX";
        const int fd = mkstemp(file);
        ASSERT_GE(fd, 0);
        close(fd);
        f = ChooseFailingPort(w, PortAt("file", file));
        unlink(file);
        break;
    }
    case FailureCase::NotPermitted: {
        Pty& pty = NewPty();
        // Root opens a device whatever its mode, so as root the choice runs in a child that has
        // become nobody, with the pty readable by its owner only. Otherwise mode 0 alone denies
        // the user running the test.
        if (geteuid() == 0) {
            ASSERT_EQ(chmod(pty.Path().c_str(), 0600), 0);
            const std::optional<Failure> asNobody = ChooseAsUnprivilegedUser(w, pty.Port());
            if (!asNobody)
                GTEST_SKIP() << "root opens any device, and this root cannot become nobody (uid 65534)";
            f = *asNobody;
        } else {
            ASSERT_EQ(chmod(pty.Path().c_str(), 0), 0);
            f = ChooseFailingPort(w, pty.Port());
        }
        break;
    }
    }
    EXPECT_EQ(f.boxes, Rows { failureText });
    // Captured in the box handler, so the error line was already written when the box appeared.
    EXPECT_EQ(f.errorLineWhenBoxShown, c.errorLine) << "the failed opening reported why before the box";
    EXPECT_EQ(f.statusWhenBoxShown, "before") << "the labels change after the box is dismissed";
    EXPECT_EQ(f.status, "Not Open");
    EXPECT_EQ(f.portName, "Port Name: ");
    EXPECT_EQ(f.errorLine, c.errorLine);
    EXPECT_TRUE(f.hasSerial) << "the unopened object stays the window's";
    EXPECT_FALSE(f.serialOpen);
    // Row 1 minus one: a failed choice still records the row.
    EXPECT_EQ(f.ourSerialPort, 0);
    EXPECT_EQ(f.ignoreCountsTimer, 7) << "only an opening starts the ignore window";
}

// The suffix of each test name is the case's label.
INSTANTIATE_TEST_SUITE_P(Cases, SerialLinkFailure,
    ::testing::Values(
        FailureCase { "MissingPath", FailureCase::MissingPath, "Serial Port Error: 101 Port Not Found" },
        FailureCase { "NotASerialDevice", FailureCase::NotASerialDevice, "Serial Port Error: 105 " },
        FailureCase { "NotPermitted", FailureCase::NotPermitted, "Serial Port Error: 100 Access Denied" }),
    [](const auto& row) { return std::string(row.param.label); });

// ---- Choosing again -------------------------------------------------------------

TEST_F(SerialLink, NoneWhileAPortIsOpenReleasesItAndKeepsTheCounts)
{
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    Popup()->SetListIndex(1);
    // A weak_ptr tells whether the window released the open object, without keeping that object
    // alive itself.
    std::weak_ptr<fw::Object> open = w->Serial1.shared();
    // A sum of 3 is ticked into the per-minute display and into counts[0]; both must survive the
    // choice of "None".
    w->tempCountsSum = 3;
    w->Timer1_Action(nullptr);

    // "None" replaces the open object with an unopened one and restarts the ignore window at 40,
    // but keeps the counts.
    Popup()->SetListIndex(0);
    EXPECT_NE(w->Serial1.get(), nullptr);
    EXPECT_TRUE(open.expired()) << "the window let the open object go";
    EXPECT_EQ(w->ourSerialPort, -1);
    ExpectNoPortChosen();
    EXPECT_EQ(w->ignoreCountsTimer, 40);
    EXPECT_EQ(Text(w->StaticCPM()), "3");
    EXPECT_EQ(w->counts[0], 3);

    EXPECT_EQ(pty.OpenDescriptors(), 1) << "releasing the object closed its port";
    // A second connection can open the pty, which would be denied while the released object still
    // held its lock.
    auto other = fw::New<fw::Serial>();
    other->SetSerialPort(pty.Port());
    EXPECT_TRUE(other->Open()) << "and removed its lock";
}

TEST_F(SerialLink, PickingTheOpenPortAgainOpensItAnew)
{
    Pty& pty = NewPty();
    list.Set({ pty.Port() });
    BuildList();
    UserPicks(1);
    ExpectOpen(pty.Name());
    std::weak_ptr<fw::Object> first = w->Serial1.shared();
    // Zeroed so that reading 40 afterwards proves the second pick opened the port anew.
    w->ignoreCountsTimer = 0;

    UserPicks(1);
    EXPECT_TRUE(first.expired());
    ExpectOpen(pty.Name());
    // Two descriptors: the fixture's and the new connection's, so the first connection's was
    // closed.
    EXPECT_EQ(pty.OpenDescriptors(), 2);
    EXPECT_EQ(boxes, Rows {});
}

// A pointer passing over the popup turns no port; keys still choose, as Qt has them.
TEST_F(SerialLink, AWheelTurnOverTheClosedPopupChangesNothingAndTheKeysStillChoose)
{
    Pty& a = NewPty();
    Pty& b = NewPty();
    list.Set({ a.Port(), b.Port() });
    BuildList();
    UserPicks(1);
    ExpectOpen(a.Name());
    w->ignoreCountsTimer = 0;
    // The object's address tells whether any wheel notch made a new connection.
    const MySerial* counting = w->Serial1.get();
    auto* combo = qobject_cast<QComboBox*>(Popup()->Widget());
    ASSERT_TRUE(combo);

    // One notch up and two down from row 1 would reach each other row if the wheel changed the
    // choice.
    for (int notch : { 120, -120, -120 }) {
        const QPointF at(5, 5);
        QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &wheel);
    }
    EXPECT_EQ(w->Serial1.get(), counting) << "no new serial object";
    EXPECT_EQ(w->ignoreCountsTimer, 0) << "nothing thrown away";
    EXPECT_EQ(b.OpenDescriptors(), 1) << "the other device was never opened";
    EXPECT_EQ(Popup()->ListIndex(), 1);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(w->Serial1->IsOpen());

    // The down key moves from row 1 to row 2 and opens b, so the keys still choose.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(combo, &down);
    EXPECT_EQ(Popup()->ListIndex(), 2);
    ExpectOpen(b.Name());
}

TEST_F(SerialLink, AFarEndThatClosesIsReportedOnceThenThePortOpensAgainOnceBack)
{
    // A path that PointTo redirects, so one port name can lead first to one pty and then to
    // another.
    PortLink link("ttyVT0");
    Pty& first = NewPty();
    link.PointTo(first.Path());
    list.Set({ PortAt("ttyVT0", link.Path()) });
    BuildList();
    UserPicks(1);
    ExpectOpen("ttyVT0");

    first.CloseMaster();
    // The loss is reported on the error line while the loop runs, without any read.
    ASSERT_TRUE(PumpUntil([&] { return Text(w->StaticSerialError()) == "Serial Port Error: 106 "; }));
    // Overwritten so that a second report during the next 300 ms would show.
    w->StaticSerialError()->SetText("seen");
    Pump(300);
    EXPECT_EQ(Text(w->StaticSerialError()), "seen") << "reported once";
    EXPECT_EQ(Text(w->StaticStatus()), "Not Open") << "the layer closed the port";
    EXPECT_EQ(Text(w->StaticPortName()), "Port Name: ttyVT0");
    EXPECT_EQ(first.OpenDescriptors(), 1) << "the dead descriptor is closed: nothing keeps the loop busy";
    w->ignoreCountsTimer = 0;
    // A tick on the lost port counts nothing, even with the ignore window zeroed.
    w->Timer2_Action(nullptr);
    EXPECT_EQ(w->tempCountsSum, 0);

    Pty& second = NewPty();
    // The link now leads to a new pty, and picking the same row opens it under the same name.
    link.PointTo(second.Path());
    UserPicks(1);
    ExpectOpen("ttyVT0");
    w->ignoreCountsTimer = 0;
    Tick(second, "back");
    EXPECT_EQ(w->tempCountsSum, 4);
    EXPECT_EQ(boxes, Rows {});
}

// ---- The error line ---------------------------------------------------------------

TEST_F(SerialLink, TheErrorLineGivesTheCodeAndItsText)
{
    struct CodeSerial : MySerial {
        // ReportError is reached through a subclass, so the window's handler can be fed any code,
        // including ones no device produces here.
        void Raise(fw::Integer code) { ReportError(code); }
    };
    struct Case {
        fw::Integer code;
        const char* line;
    };
    auto serial = fw::New<CodeSerial>(); // not the window's own: the handler does not ask
    // Set to "Open" to show that the error handler changes only the error line and never the
    // status.
    w->StaticStatus()->SetText("Open");
    // Codes 0 to 104 carry their text. 105 and -1 have none, so their line ends in a space after
    // the code.
    for (const Case& c :
        { Case { 0, "Serial Port Error: 0 None" }, Case { 100, "Serial Port Error: 100 Access Denied" },
            Case { 101, "Serial Port Error: 101 Port Not Found" },
            Case { 102, "Serial Port Error: 102 Invalid Options" },
            Case { 103, "Serial Port Error: 103 Break Condition" },
            Case { 104, "Serial Port Error: 104 Framing Error" }, Case { 105, "Serial Port Error: 105 " },
            Case { -1, "Serial Port Error: -1 " } }) {
        serial->Raise(c.code);
        EXPECT_EQ(Text(w->StaticSerialError()), c.line) << c.code;
    }
    EXPECT_EQ(Text(w->StaticStatus()), "Open");
    EXPECT_EQ(boxes, Rows {});
}

} // namespace
