/*
 * Ties each framework Window to a Qt main window, made only when first needed, with a plain
 * central widget that holds the controls. Constructor registers the window in two registries: a
 * weak entry per type name that GetImplicitWindow looks up, and a strong list that keeps it alive.
 * It then raises its events in a fixed order, scales the layout until every control's text fits,
 * and shows it. Each property setter stores its value and applies it to the widget if one exists,
 * because creating the widget applies the stored values. A close from Qt raises Close and drops
 * the strong reference one event-loop turn later.
 */
#include "framework/window.h"

#include "framework/menu.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace fw {

namespace {

// One entry per type name, holding the latest window of that type whose Constructor ran. The
// entries are weak so that they never keep a closed window alive; expired entries are removed in
// GetImplicitWindow.
std::map<std::string, WeakRef<Window>>& ImplicitWindows()
{
    static std::map<std::string, WeakRef<Window>> windows;
    return windows;
}

// The framework holds every constructed window until it closes or the run ends.
std::vector<Ref<Window>>& OpenWindows()
{
    static std::vector<Ref<Window>> windows;
    return windows;
}

// Drops the framework's strong reference to a window. It does nothing when the window is not in
// the list, as on a second close or after ReleaseAllWindows.
void Forget(Window* window)
{
    auto& open = OpenWindows();
    auto it = std::find_if(open.begin(), open.end(), [&](const Ref<Window>& w) { return w.get() == window; });
    if (it == open.end())
        return;
    Ref<Window> keep = *it; // destroy after the list is consistent again
    open.erase(it);
}

// The byte count is passed explicitly, so embedded NUL bytes are kept and no terminator is needed.
QString ToQString(const String& s)
{
    return QString::fromUtf8(s.Bytes().data(), static_cast<qsizetype>(s.Bytes().size()));
}

// Clamping keeps a huge Integer from overflowing int. For example, 5,000,000,000 becomes 1,000,000
// and -7,000,000 becomes -1,000,000.
int ToInt(Integer v)
{
    return static_cast<int>(std::clamp<Integer>(v, -1'000'000, 1'000'000));
}

// A QMainWindow that passes close requests and maximise attempts to its Window. owner_ stays valid
// because ~Window deletes this widget.
class WindowWidget : public QMainWindow {
public:
    explicit WindowWidget(Window* owner)
        : owner_(owner)
    {
    }

protected:
    // The close is always accepted, so no handler can veto it here; the owner raises Close and
    // schedules its own release.
    void closeEvent(QCloseEvent* event) override
    {
        event->accept();
        owner_->HandleCloseRequest();
    }

    // The maximise is undone on the next event-loop turn rather than inside the state-change
    // handler itself.
    void changeEvent(QEvent* event) override
    {
        QMainWindow::changeEvent(event);
        // Where Qt draws the title bar itself (Wayland without the desktop's decorations)
        // its maximise button is there even for a window of fixed size: the window stays as it is.
        if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)
            && !owner_->Resizeable())
            QTimer::singleShot(0, this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); });
    }

private:
    Window* owner_;
};

} // namespace

// widget is a QPointer, so it becomes null if Qt deletes the widget first. scale multiplies every
// unit-to-pixel conversion and is set by FitToTexts.
struct Window::Impl {
    QPointer<WindowWidget> widget;
    QWidget* content = nullptr;
    double scale = 1;
};

const ClassInfo& Window::Lookup()
{
    static const ClassInfo& info
        = RegisterClass(ClassBuilder("Window", &Object::Lookup())
                            .Factory<Window>()
                            .Op("AcceptFileDrop", { "String" })
                            .Op("AcceptMacDataDrop", { "String" })
                            .Op("AcceptPictureDrop")
                            .Op("AcceptRawDataDrop", { "String" })
                            .Op("AcceptTextDrop")
                            .Op("BitmapForCaching", { "Integer", "Integer" }, "Picture")
                            .Op("Close")
                            .Op("Constructor")
                            .Op("Control", { "Integer" }, "Control")
                            .Op("DrawInto", { "Graphics", "Integer", "Integer", "Boolean" })
                            .Op("FocusNext")
                            .Op("FocusPrevious")
                            .Op("Hide")
                            .Op("Invalidate", { "Boolean" })
                            .Op("Invalidate", { "Integer", "Integer", "Integer", "Integer", "Boolean" })
                            .Op("Maximize")
                            .Op("Minimize")
                            .Op("Operator_Convert", {}, "WindowPtr")
                            .Op("Refresh", { "Boolean" })
                            .Op("RefreshRect", { "Integer", "Integer", "Integer", "Integer", "Boolean" })
                            .Op("Restore")
                            .Op("SetFocus")
                            .Op("Show")
                            .Op("ShowModal")
                            .Op("ShowModalWithin", { "Window" })
                            .Op("ShowWithin", { "Window", "Integer" })
                            .Op("TrueWindow", {}, "Window")
                            .Op("UpdateNow")
                            .Op("Window")
                            .Op("_AddControl", { "String", "Object" })
                            .Op("_AddMenuHandler", { "String", "Ptr" })
                            .Op("_ControlByName", { "String" }, "Object")
                            .Op("_ControlByNameIndex", { "String", "Integer" }, "Object")
                            .Op("_DependencyList")
                            .Op("_Move", { "Integer", "Integer", "Integer", "Integer" })
                            .Op("__New", { "Class" }, "Object")
                            .Event("Layout")
                            .Event("CreateControls")
                            .Event("AddMenuHandlers")
                            .Event("Open")
                            .Event("Close")
                            .Property("Width", &Window::SetWidth)
                            .Property("Height", &Window::SetHeight)
                            .Property("Title", &Window::SetTitle)
                            .Property("Visible", &Window::SetVisible)
                            .Property("Resizeable", &Window::SetResizeable)
                            .Property("CloseButton", &Window::SetCloseButton)
                            .Property("MinimizeButton", &Window::SetMinimizeButton)
                            .Property("MaximizeButton", &Window::SetMaximizeButton)
                            .Property("FullScreenButton", &Window::SetFullScreenButton)
                            .Property("MenuBarVisible", &Window::SetMenuBarVisible)
                            .Kept("MinWidth", Type::IntegerType)
                            .Kept("MinHeight", Type::IntegerType)
                            .Kept("MaxWidth", Type::IntegerType)
                            .Kept("MaxHeight", Type::IntegerType)
                            .Kept("Frame", Type::IntegerType)
                            .Kept("Composite", Type::BooleanType)
                            .Kept("MacProcID", Type::IntegerType)
                            .Kept("FullScreen", Type::BooleanType)
                            .Kept("LiveResize", Type::BooleanType)
                            .Kept("Placement", Type::IntegerType)
                            .Kept("HasBackColor", Type::BooleanType)
                            .Kept("BackColor", Type::ColorType)
                            .Build());
    return info;
}

Window::Window()
    : impl_(std::make_unique<Impl>())
{
}

Window::~Window()
{
    // Controls go first: each deletes its own widget while the window's still exists.
    controls_.clear();
    delete impl_->widget.data();
}

// Creates the widget on first use, even from const accessors. impl_->widget is assigned before
// ApplySize and ApplyFlags run, because both return early while it is null; they then apply the
// width, height, resizeability and buttons stored earlier.
QWidget* Window::Widget() const
{
    CheckMainThread("Window");
    if (!impl_->widget) {
        auto* w = new WindowWidget(const_cast<Window*>(this));
        auto* content = new QWidget(w);
        w->setCentralWidget(content);
        impl_->widget = w;
        impl_->content = content;
        const_cast<Window*>(this)->ApplySize();
        const_cast<Window*>(this)->ApplyFlags();
        w->setWindowTitle(ToQString(title_));
    }
    return impl_->widget.data();
}

QWidget* Window::Content() const
{
    Widget();
    return impl_->content;
}

double Window::Scale() const
{
    Widget();
    return impl_->scale;
}

// Clamps, multiplies by the scale and rounds to the nearest pixel. For example, 300 units at scale
// 1.125 gives 337.5, which becomes 338.
int Window::ToPixels(Integer units) const
{
    return static_cast<int>(std::lround(ToInt(units) * Scale()));
}

// Runs only once per window. The window is registered before any event, so handlers can already
// reach it through GetImplicitWindow. Tab order is set after CreateControls, once the controls
// exist. Each control gets Open before the window does. If any step throws, both registrations are
// undone and the exception goes on.
void Window::Constructor()
{
    CheckMainThread("Window.Constructor");
    if (constructed_)
        return;
    constructed_ = true;
    const std::string typeName = Class().typeName;
    Ref<Window> self = Self<Window>();
    ImplicitWindows()[typeName] = self;
    OpenWindows().push_back(self);
    try {
        Widget();
        RaiseEvent("Layout");
        RaiseEvent("CreateControls");
        ApplyTabOrder();
        EventArgs menuArgs;
        RaiseEvent("AddMenuHandlers", menuArgs);
        // Handlers may add controls; walk a copy.
        std::vector<Entry> controls = controls_;
        for (const Entry& e : controls)
            e.control->RaiseEvent("Open");
        RaiseEvent("Open");
        FitToTexts();
        if (visible_)
            Widget()->show();
    } catch (...) {
        ImplicitWindows().erase(typeName);
        Forget(this);
        throw;
    }
}

// Builds an object from the class's factory and throws for a class without one. A control made
// this way gets this window as its owner before it is returned.
Ref<Object> Window::New(const ClassInfo& cls)
{
    CheckMainThread("Window.__New");
    if (!cls.factory)
        throw UnsupportedOperationException("the class " + cls.typeName + " cannot be made");
    Ref<Object> object = cls.factory();
    if (auto* control = dynamic_cast<fw::Control*>(object.get()))
        control->owner_ = Self<Window>();
    return object;
}

// Names may repeat: ControlByName returns the first control added under a name, and
// ControlByNameIndex tells same-named controls apart by Index.
void Window::AddControl(const String& name, const Ref<Object>& control)
{
    CheckMainThread("Window._AddControl");
    auto* c = dynamic_cast<fw::Control*>(control.get());
    if (!c)
        throw IllegalCastException("only a control can be added to a window");
    c->name_ = name;
    controls_.push_back({ name, control });
}

Ref<Object> Window::ControlByName(const String& name) const
{
    CheckMainThread("Window._ControlByName");
    for (const Entry& e : controls_)
        if (e.name == name)
            return e.control;
    return Ref<Object>();
}

Ref<Object> Window::ControlByNameIndex(const String& name, Integer index) const
{
    CheckMainThread("Window._ControlByNameIndex");
    // The static_cast holds because AddControl admits only objects that are Controls.
    for (const Entry& e : controls_)
        if (e.name == name && static_cast<const fw::Control*>(e.control.get())->Index() == index)
            return e.control;
    return Ref<Object>();
}

Ref<fw::MenuBar> Window::MenuBar() const
{
    CheckMainThread("Window.MenuBar");
    return menuBar_;
}

void Window::SetMenuBar(const Ref<fw::MenuBar>& bar)
{
    CheckMainThread("Window.MenuBar");
    menuBar_ = bar;
    detail::InstallMenuBar(*this, bar);
}

// A name already present keeps its place and only has its handler replaced. The menu bar is
// reinstalled only when a new name is added.
void Window::AddMenuHandler(const String& itemName, MenuDelegate handler)
{
    CheckMainThread("Window._AddMenuHandler");
    for (auto& [name, existing] : menuHandlers_)
        if (name == itemName) {
            existing = std::move(handler);
            return;
        }
    menuHandlers_.emplace_back(itemName, std::move(handler));
    if (menuBar_)
        detail::InstallMenuBar(*this, menuBar_);
}

bool Window::HasMenuHandler(const String& itemName) const
{
    for (const auto& entry : menuHandlers_)
        if (entry.first == itemName)
            return true;
    return false;
}

// Returns whether a handler took the item. Names are unique, because AddMenuHandler replaces
// handlers rather than adding duplicates.
bool Window::HandleMenuItem(const String& itemName)
{
    CheckMainThread("Window menu handler");
    for (const auto& [name, handler] : menuHandlers_)
        if (name == itemName) {
            handler.invoke();
            return true;
        }
    return false;
}

void Window::Show()
{
    CheckMainThread("Window.Show");
    visible_ = true;
    Widget()->show();
}

void Window::Hide()
{
    CheckMainThread("Window.Hide");
    visible_ = false;
    Widget()->hide();
}

// Goes through Qt's close, so this takes the same closeEvent path as the title bar's button. It
// does nothing if the widget was never made.
void Window::Close()
{
    CheckMainThread("Window.Close");
    if (impl_->widget)
        impl_->widget->close();
}

// The strong reference is dropped in a zero-delay timer through a weak reference. If the window is
// already gone by then, the timer does nothing.
void Window::HandleCloseRequest()
{
    Dispatch([this] { RaiseEvent("Close"); });
    // Let go of the window once its event has unwound; a handler may still use it.
    QTimer::singleShot(0, [weak = WeakRef<Window>(Self<Window>())] {
        if (Ref<Window> w = weak.Lock())
            Forget(w.get());
    });
}

// Text at its own size, laid out for Qt's default font, may need more room than the
// layout gives it in a larger or wider desktop font. The window grows by the least
// factor at which every text its controls show fits, at the least 1, one pixel of
// its larger side at a time; and no further than the screen's available area takes
// the whole window, its frame and menu bar included. Beyond that, a text that does
// not fit is drawn smaller (see controls.h).
void Window::FitToTexts()
{
    // Only controls that have a widget take part in the fitting.
    std::vector<RectControl*> placed;
    for (const Entry& e : controls_)
        if (auto* rect = dynamic_cast<RectControl*>(e.control.get()); rect && rect->Widget())
            placed.push_back(rect);
    // Each trial sets the shared scale and re-lays every control, so trials have side effects; the
    // last trial is not necessarily the chosen scale.
    const auto fitsAt = [&](double scale) {
        impl_->scale = scale;
        for (RectControl* control : placed)
            control->ApplyScale();
        return std::all_of(placed.begin(), placed.end(), [](const RectControl* c) { return c->TextFits(); });
    };
    // side is at least 1, so the divisions below stay defined even when width and height are 0 or
    // less.
    const double side = std::max<double>({ 1.0, double(ToInt(width_)), double(ToInt(height_)) });
    const double limit = std::max(1.0, ScreenLimit());
    double scale = 1;
    if (!fitsAt(1)) {
        // Grows until the texts fit or the screen is full, then narrows down to the pixel.
        double fitting = 1;
        // The factors tried are 1.125, 1.265625, 1.423828… with each capped at limit. The loop
        // stops at the first factor that fits or when the limit is reached.
        while (fitting < limit && !fitsAt(fitting = std::min(limit, fitting * 1.125))) { }
        // The search then works in whole pixels of the larger side. For example, with a 400×300
        // window that first fits at 1.265625, least is 400 (scale 1, which fails) and most is
        // floor(506.25) = 506.
        long least = std::lround(side), most = std::lround(std::floor(fitting * side));
        if (!fitsAt(double(most) / side))
            least = most; // nothing up to the screen's edge fits: as large as it takes
        // Invariant: least/side fails and most/side fits. Each step halves the gap, for example
        // trying 453 between 400 and 506, until the two are one pixel apart; most is then the
        // smallest fitting size.
        while (most - least > 1) {
            const long middle = (least + most) / 2;
            (fitsAt(double(middle) / side) ? most : least) = middle;
        }
        scale = double(most) / side;
    }
    // Re-applied because the last trial may have left a different scale on the controls than the
    // one chosen.
    impl_->scale = scale;
    for (RectControl* control : placed)
        control->ApplyScale();
    ApplySize();
    fitted_ = true;
}

// The largest factor at which the whole window lies inside the available area of
// its screen. A window manager's frame is not known before the window is first
// shown, so where the platform does not say it yet, a title bar of two lines of the
// desktop's font and thin borders are allowed for.
double Window::ScreenLimit() const
{
    // The widget must already exist; FitToTexts is reached from Constructor after Widget().
    // Infinity means the screen sets no cap.
    WindowWidget* w = impl_->widget;
    const QScreen* screen = w->screen();
    if (!screen || width_ <= 0 || height_ <= 0)
        return std::numeric_limits<double>::infinity();
    const QRect available = screen->availableGeometry();
    w->winId(); // the platform window: Qt draws the decorations itself on some Wayland desktops
    QMargins frame = w->windowHandle() ? w->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        const int line = QFontMetrics(w->font()).height();
        // The fallback frame allows a title bar of two font lines, at least 32 pixels, plus
        // 4-pixel borders. For example, a 17-pixel line gives a top margin of max(32, 34) + 4 =
        // 38.
        frame = QMargins(4, std::max(32, 2 * line) + 4, 4, 4);
    }
    const QWidget* bar = w->menuWidget();
    const int menu = bar && !bar->isHidden() ? bar->sizeHint().height() : 0;
    // For example, an available width of 1920 with 4-pixel borders and a width of 400 gives 1912 /
    // 400 = 4.78, less 1/400, which is 4.7775.
    const double across = double(available.width() - frame.left() - frame.right()) / double(width_);
    const double down = double(available.height() - frame.top() - frame.bottom() - menu) / double(height_);
    // Rounding the edges may add a pixel.
    return std::min(across - 1.0 / double(width_), down - 1.0 / double(height_));
}

// stable_sort keeps the order of addition among controls with equal TabIndex. Chaining consecutive
// pairs gives a single tab order through all placed controls.
void Window::ApplyTabOrder()
{
    std::vector<RectControl*> placed;
    for (const Entry& e : controls_)
        if (auto* rect = dynamic_cast<RectControl*>(e.control.get()); rect && rect->Widget())
            placed.push_back(rect);
    std::stable_sort(placed.begin(), placed.end(),
        [](const RectControl* a, const RectControl* b) { return a->TabIndex() < b->TabIndex(); });
    for (std::size_t i = 1; i < placed.size(); ++i)
        QWidget::setTabOrder(placed[i - 1]->Widget(), placed[i]->Widget());
}

// The content gets a fixed pixel size. The fixed-size constraint lets the main window shrink or
// grow only to fit it when not resizeable, and adjustSize then fits the frame around the content.
void Window::ApplySize()
{
    if (!impl_->widget)
        return;
    impl_->content->setFixedSize(ToPixels(width_), ToPixels(height_));
    impl_->widget->layout()->setSizeConstraint(
        resizeable_ ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
    impl_->widget->adjustSize();
}

// CustomizeWindowHint makes only the listed buttons appear. Maximise and full-screen buttons are
// offered only to resizeable windows.
void Window::ApplyFlags()
{
    if (!impl_->widget)
        return;
    Qt::WindowFlags flags
        = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    if (closeButton_)
        flags |= Qt::WindowCloseButtonHint;
    if (minimizeButton_)
        flags |= Qt::WindowMinimizeButtonHint;
    if (maximizeButton_ && resizeable_)
        flags |= Qt::WindowMaximizeButtonHint;
    if (fullScreenButton_ && resizeable_)
        flags |= Qt::WindowFullscreenButtonHint;
    // Qt hides a visible widget when its flags change, so one that was shown is shown again.
    bool shown = impl_->widget->isVisible();
    impl_->widget->setWindowFlags(flags);
    if (shown)
        impl_->widget->show();
}

// Before the widget exists, ApplySize does nothing and Widget applies the stored value when it
// creates the widget.
void Window::SetWidth(Integer v)
{
    CheckMainThread("Window.Width");
    width_ = v;
    ApplySize();
}

void Window::SetHeight(Integer v)
{
    CheckMainThread("Window.Height");
    height_ = v;
    ApplySize();
}

void Window::SetTitle(const String& v)
{
    CheckMainThread("Window.Title");
    title_ = v;
    if (impl_->widget)
        impl_->widget->setWindowTitle(ToQString(v));
}

// Only hiding takes effect here; a window that is already constructed is shown through Show.
void Window::SetVisible(bool v)
{
    CheckMainThread("Window.Visible");
    visible_ = v;
    // Before Open the window is only marked; Constructor shows it at the end.
    if (constructed_ && impl_->widget && !v)
        impl_->widget->hide();
}

// Resizeability governs both the size constraint and which title-bar buttons appear, so both are
// re-applied.
void Window::SetResizeable(bool v)
{
    CheckMainThread("Window.Resizeable");
    resizeable_ = v;
    ApplySize();
    ApplyFlags();
}

void Window::SetCloseButton(bool v)
{
    CheckMainThread("Window.CloseButton");
    closeButton_ = v;
    ApplyFlags();
}

void Window::SetMinimizeButton(bool v)
{
    CheckMainThread("Window.MinimizeButton");
    minimizeButton_ = v;
    ApplyFlags();
}

void Window::SetMaximizeButton(bool v)
{
    CheckMainThread("Window.MaximizeButton");
    maximizeButton_ = v;
    ApplyFlags();
}

void Window::SetFullScreenButton(bool v)
{
    CheckMainThread("Window.FullScreenButton");
    fullScreenButton_ = v;
    ApplyFlags();
}

void Window::SetMenuBarVisible(bool v)
{
    CheckMainThread("Window.MenuBarVisible");
    menuBarVisible_ = v;
    if (impl_->widget)
        if (QWidget* bar = impl_->widget->menuWidget())
            bar->setVisible(v);
}

// Returns nil when no window of that type was constructed or when it has since been released; an
// expired entry is erased on the way.
Ref<Window> GetImplicitWindow(const std::string& typeName)
{
    CheckMainThread("GetImplicitWindow");
    auto& windows = ImplicitWindows();
    auto it = windows.find(typeName);
    if (it == windows.end())
        return Ref<Window>();
    Ref<Window> w = it->second.Lock();
    if (!w)
        windows.erase(it);
    return w;
}

// The list is moved out and the static emptied before any window is destroyed, so a destructor
// that reaches Forget finds an empty, consistent list. The explicit clear() is needed because a
// moved-from vector is left in a valid but unspecified state.
void ReleaseAllWindows()
{
    auto windows = std::move(OpenWindows());
    OpenWindows().clear();
    windows.clear();
}

} // namespace fw
