#include "framework/controls.h"

#include "framework/drawing.h"
#include "framework/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace fw {

namespace {

QString ToQString(const String& s)
{
    return QString::fromUtf8(s.Bytes().data(), static_cast<qsizetype>(s.Bytes().size()));
}

int ToInt(Integer v)
{
    return static_cast<int>(std::clamp<Integer>(v, -1'000'000, 1'000'000));
}

class CanvasWidget : public QWidget {
public:
    CanvasWidget(Canvas* owner, QWidget* parent)
        : QWidget(parent)
        , owner_(owner)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        // Paint draws in layout units, as the control's stored size is given, and its
        // stored size covers the widget exactly: the edges of the widget were rounded
        // to whole pixels, so the two directions may differ a little from the window's scale.
        const Ref<Window> window = owner_->TrueWindow();
        const double scale = window ? window->Scale() : 1.0;
        const Integer units[2] = { owner_->Width(), owner_->Height() };
        const int pixels[2] = { width(), height() };
        double factor[2];
        Integer extent[2];
        for (int i = 0; i < 2; ++i) {
            extent[i] = units[i] > 0 ? units[i] : Integer { qRound(pixels[i] / scale) };
            factor[i] = extent[i] > 0 && pixels[i] > 0 ? double(pixels[i]) / double(extent[i]) : scale;
        }
        if (factor[0] != 1.0 || factor[1] != 1.0)
            painter.scale(factor[0], factor[1]);
        Graphics graphics(&painter, extent[0], extent[1]);
        std::vector<Rect> areas;
        for (const QRect& r : event->region()) {
            const QRect a
                = QRectF(r.x() / factor[0], r.y() / factor[1], r.width() / factor[0], r.height() / factor[1])
                      .toAlignedRect();
            areas.push_back(Rect { a.x(), a.y(), a.width(), a.height() });
        }
        EventArgs args;
        args.graphics = &graphics;
        args.areas = &areas;
        Dispatch([&] { owner_->RaiseEvent("Paint", args); });
    }

private:
    Canvas* owner_;
};

// The largest font, at most `font` itself, at which one line of text lies whole
// inside `room` when aligned as given; `font` when the text fits as it is.
QFont FittingFont(const QString& text, const QFont& font, const QSize& room, Qt::Alignment alignment)
{
    const auto fits = [&](const QFont& f) {
        const QFontMetricsF metrics(f);
        const QRectF ink = metrics.tightBoundingRect(text);
        const qreal width = std::max(metrics.horizontalAdvance(text), ink.right());
        qreal baseline = metrics.ascent();
        if (alignment & Qt::AlignBottom)
            baseline = room.height() - metrics.descent();
        else if (alignment & Qt::AlignVCenter)
            baseline = (room.height() - metrics.height()) / 2 + metrics.ascent();
        return ink.left() >= 0 && width <= room.width() && baseline + ink.top() >= 0
            && baseline + ink.bottom() <= room.height();
    };
    if (text.isEmpty() || fits(font))
        return font;
    const int full = QFontInfo(font).pixelSize();
    const QFontMetricsF metrics(font);
    const qreal wide = std::max(metrics.horizontalAdvance(text), metrics.tightBoundingRect(text).right());
    QFont fitted = font;
    // Text grows nearly in proportion to its size; hinting makes the last pixel a matter of trying.
    int size = std::clamp(static_cast<int>(full * room.width() / std::max<qreal>(wide, 1)), 1, full - 1);
    fitted.setPixelSize(size);
    while (size < full - 1) {
        QFont larger = fitted;
        larger.setPixelSize(size + 1);
        if (!fits(larger))
            break;
        fitted = larger;
        ++size;
    }
    while (size > 1 && !fits(fitted))
        fitted.setPixelSize(--size);
    return fitted;
}

// `room`, a rectangle of the widget's own, up to where a shown control that begins
// to the right of the room's left edge and beside it takes over: the check boxes of
// the layout overlap, and a caption must not run under its neighbour's box.
QRect RoomBeforeNeighbours(const QWidget& widget, const QRect& room)
{
    const QWidget* parent = widget.parentWidget();
    if (!parent)
        return room;
    const QRect mine = room.translated(widget.pos());
    int right = mine.right();
    for (const QObject* child : parent->children()) {
        const auto* other = qobject_cast<const QWidget*>(child);
        if (!other || other == &widget || other->isHidden() || other->isWindow())
            continue;
        const QRect theirs = other->geometry();
        if (theirs.left() > mine.left() && theirs.left() <= right && theirs.top() <= mine.bottom()
            && theirs.bottom() >= mine.top())
            right = theirs.left() - 1;
    }
    return QRect(room.topLeft(), QPoint(room.left() + right - mine.left(), room.bottom()));
}

// The widget's palette with its focused colours while its window has no focus:
// some schemes dim a window's text without the focus below what reads (Adwaita's
// dark one to 3.9:1), and the count is read while other windows have it. Taken at
// every paint, so a scheme switched while the program runs is followed as it is.
QPalette FocusedColours(const QWidget& widget)
{
    QPalette palette = widget.palette();
    if (palette.currentColorGroup() == QPalette::Inactive)
        palette.setCurrentColorGroup(QPalette::Active);
    return palette;
}

// A widget that draws one line of text, at a smaller size when its own would cut it.
class FittedText {
public:
    virtual ~FittedText() = default;
    // The font `text` is drawn in when shown: the widget's own when the text fits.
    virtual QFont DrawnFont(const QString& text) const = 0;
};

// A single-line label whose text would be cut at an edge draws it whole instead,
// as large as it fits: a count cut to its first digits reads as a smaller number.
class LabelWidget : public QLabel, public FittedText {
public:
    LabelWidget(const QString& text, QWidget* parent)
        : QLabel(text, parent)
    {
    }

    QFont DrawnFont(const QString& shown) const override
    {
        if (wordWrap() || shown.contains(QLatin1Char('\n')))
            return font();
        return FittingFont(shown, font(), RoomBeforeNeighbours(*this, contentsRect()).size(), alignment());
    }

protected:
    // Drawn as QLabel draws a plain text without a frame, margin or indent.
    void paintEvent(QPaintEvent* event) override
    {
        if (wordWrap() || text().contains(QLatin1Char('\n'))) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setFont(DrawnFont(text()));
        style()->drawItemText(&painter, RoomBeforeNeighbours(*this, contentsRect()),
            QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::TextForceLeftToRight,
            FocusedColours(*this), isEnabled(), text(), foregroundRole());
    }
};

// A check box draws its caption whole, smaller if need be, beside its indicator.
class CheckBoxWidget : public QCheckBox, public FittedText {
public:
    using QCheckBox::QCheckBox;

    QFont DrawnFont(const QString& shown) const override
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QRect room = RoomBeforeNeighbours(
            *this, style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this));
        return FittingFont(shown, font(), room.size(), Qt::AlignVCenter);
    }

protected:
    // Drawn as QCheckBox draws itself.
    void paintEvent(QPaintEvent*) override
    {
        const QFont fitted = DrawnFont(text());
        QStylePainter painter(this);
        painter.setFont(fitted);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.fontMetrics = QFontMetrics(fitted);
        option.palette = FocusedColours(*this);
        painter.drawControl(QStyle::CE_CheckBox, option);
    }
};

} // namespace

// Control

const ClassInfo& Control::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("Control", &Object::Lookup())
                                                     .Op("Close")
                                                     .Property("Name", &Control::SetName)
                                                     .Property("Index", &Control::SetIndex)
                                                     .Build());
    return info;
}

Control::Control() = default;
Control::~Control() = default;

void Control::SetName(const String& name)
{
    CheckMainThread("Control.Name");
    name_ = name;
}

void Control::SetIndex(Integer index)
{
    CheckMainThread("Control.Index");
    index_ = index;
}

// RectControl

struct RectControl::Impl {
    QPointer<QWidget> widget;
};

const ClassInfo& RectControl::Lookup()
{
    static const ClassInfo& info
        = RegisterClass(ClassBuilder("RectControl", &Control::Lookup())
                            .Op("AcceptFileDrop", { "String" })
                            .Op("AcceptMacDataDrop", { "String" })
                            .Op("AcceptPictureDrop")
                            .Op("AcceptRawDataDrop", { "String" })
                            .Op("AcceptTextDrop")
                            .Op("Constructor")
                            .Op("DrawInto", { "Graphics", "Integer", "Integer" })
                            .Op("Invalidate", { "Boolean" })
                            .Op("Invalidate", { "Integer", "Integer", "Integer", "Integer", "Boolean" })
                            .Op("RectControl")
                            .Op("Refresh")
                            .Op("RefreshRect")
                            .Op("SetFocus")
                            .Op("TrueWindow", {}, "Window")
                            .Op("_AddMenuHandler", { "String", "Ptr" })
                            .Op("_DependencyList")
                            .Op("_Move", { "Integer", "Integer", "Integer", "Integer" })
                            .Event("Open")
                            .Event("Close")
                            .Property("Left", &RectControl::SetLeft)
                            .Property("Top", &RectControl::SetTop)
                            .Property("Width", &RectControl::SetWidth)
                            .Property("Height", &RectControl::SetHeight)
                            .Property("Visible", &RectControl::SetVisible)
                            .Property("Enabled", &RectControl::SetEnabled)
                            .Property("TabIndex", &RectControl::SetTabIndex)
                            .Property("HelpTag", &RectControl::SetHelpTag)
                            .Kept("TabPanelIndex", Type::IntegerType)
                            .Kept("TabStop", Type::BooleanType)
                            .Kept("AutoDeactivate", Type::BooleanType)
                            .Kept("InitialParent", Type::StringType)
                            .Kept("LockLeft", Type::BooleanType)
                            .Kept("LockTop", Type::BooleanType)
                            .Kept("LockRight", Type::BooleanType)
                            .Kept("LockBottom", Type::BooleanType)
                            .Build());
    return info;
}

RectControl::RectControl()
    : impl_(std::make_unique<Impl>())
{
}

RectControl::~RectControl()
{
    delete impl_->widget.data();
}

void RectControl::Constructor()
{
    CheckMainThread("RectControl.Constructor");
    if (impl_->widget)
        return;
    Ref<fw::Window> window = TrueWindow();
    if (!window)
        throw NilObjectException("a control needs the window it was made for");
    impl_->widget = CreateWidget(window->Content());
    ApplyGeometry();
    impl_->widget->setEnabled(enabled_);
    impl_->widget->setToolTip(ToQString(helpTag_));
    impl_->widget->setVisible(visible_);
    Polish();
}

QWidget* RectControl::Widget() const
{
    return impl_->widget.data();
}

void RectControl::ApplyScale()
{
    ApplyGeometry();
}

void RectControl::ApplyGeometry()
{
    QWidget* w = impl_->widget;
    if (!w)
        return;
    const Ref<fw::Window> window = TrueWindow();
    const auto pixels = [&](Integer units) { return window ? window->ToPixels(units) : ToInt(units); };
    // The edges are scaled rather than the lengths, so that controls that meet in
    // the layout meet on the screen.
    const Integer right = Integer { ToInt(left_) } + ToInt(std::max<Integer>(width_, 0));
    const Integer bottom = Integer { ToInt(top_) } + ToInt(std::max<Integer>(height_, 0));
    const int left = pixels(left_), top = pixels(top_);
    w->setGeometry(left, top, pixels(right) - left, pixels(bottom) - top);
}

void RectControl::SetLeft(Integer v)
{
    CheckMainThread("RectControl.Left");
    left_ = v;
    ApplyGeometry();
}

void RectControl::SetTop(Integer v)
{
    CheckMainThread("RectControl.Top");
    top_ = v;
    ApplyGeometry();
}

void RectControl::SetWidth(Integer v)
{
    CheckMainThread("RectControl.Width");
    width_ = v;
    ApplyGeometry();
}

void RectControl::SetHeight(Integer v)
{
    CheckMainThread("RectControl.Height");
    height_ = v;
    ApplyGeometry();
}

void RectControl::SetVisible(bool v)
{
    CheckMainThread("RectControl.Visible");
    visible_ = v;
    if (QWidget* w = impl_->widget)
        w->setVisible(v);
}

void RectControl::SetEnabled(bool v)
{
    CheckMainThread("RectControl.Enabled");
    enabled_ = v;
    if (QWidget* w = impl_->widget)
        w->setEnabled(v);
}

void RectControl::SetTabIndex(Integer v)
{
    CheckMainThread("RectControl.TabIndex");
    tabIndex_ = v;
}

void RectControl::SetHelpTag(const String& v)
{
    CheckMainThread("RectControl.HelpTag");
    helpTag_ = v;
    if (QWidget* w = impl_->widget)
        w->setToolTip(ToQString(v));
}

void RectControl::Invalidate(bool /*eraseBackground*/)
{
    CheckMainThread("RectControl.Invalidate");
    if (QWidget* w = impl_->widget)
        w->update();
}

// TextControl

const ClassInfo& TextControl::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("TextControl", &RectControl::Lookup())
                                                     .Property("TextSize", &TextControl::SetTextSize)
                                                     .Property("TextFont", &TextControl::SetTextFont)
                                                     .Property("Bold", &TextControl::SetBold)
                                                     .Property("Italic", &TextControl::SetItalic)
                                                     .Property("Underline", &TextControl::SetUnderline)
                                                     .Kept("TextUnit", Type::IntegerType)
                                                     .Kept("Transparent", Type::BooleanType)
                                                     .Kept("DataSource", Type::StringType)
                                                     .Kept("DataField", Type::StringType)
                                                     .Build());
    return info;
}

void TextControl::SetTextSize(Single points)
{
    CheckMainThread("TextSize");
    textSize_ = points;
    ApplyFont();
}

void TextControl::SetTextFont(const String& font)
{
    CheckMainThread("TextFont");
    textFont_ = font;
    ApplyFont();
}

void TextControl::SetBold(bool v)
{
    CheckMainThread("Bold");
    bold_ = v;
    ApplyFont();
}

void TextControl::SetItalic(bool v)
{
    CheckMainThread("Italic");
    italic_ = v;
    ApplyFont();
}

void TextControl::SetUnderline(bool v)
{
    CheckMainThread("Underline");
    underline_ = v;
    ApplyFont();
}

void TextControl::Polish()
{
    ApplyFont();
}

void TextControl::ApplyScale()
{
    RectControl::ApplyScale();
    ApplyFont();
}

bool TextControl::TextFits() const
{
    // Text of a size of its own grows with the window, so a larger window would not
    // make it fit: where it does not, it is drawn smaller.
    const auto* fitted = dynamic_cast<const FittedText*>(Widget());
    if (!fitted || textSize_ > 0)
        return true;
    const auto fits
        = [&](const String& text) { return fitted->DrawnFont(ToQString(text)) == Widget()->font(); };
    return std::all_of(laidOut_.begin(), laidOut_.end(), fits) && fits(ShownText());
}

int TextControl::DrawnPixelSize() const
{
    QWidget* w = Widget();
    if (!w)
        return 0;
    const auto* fitted = dynamic_cast<const FittedText*>(w);
    return QFontInfo(fitted ? fitted->DrawnFont(ToQString(ShownText())) : w->font()).pixelSize();
}

void TextControl::NoteText(const String& text)
{
    const Ref<fw::Window> window = TrueWindow();
    if ((!window || !window->Fitted()) && std::find(laidOut_.begin(), laidOut_.end(), text) == laidOut_.end())
        laidOut_.push_back(text);
}

void TextControl::ApplyFont()
{
    QWidget* w = Widget();
    if (!w)
        return;
    QFont font = w->parentWidget() ? w->parentWidget()->font() : QFont();
    // "System" and "SmallSystem" name the platform's own control font.
    if (textFont_ != String("System") && textFont_ != String("SmallSystem") && !textFont_.IsEmpty())
        font.setFamily(ToQString(textFont_));
    if (textSize_ > 0) {
        const Ref<fw::Window> window = TrueWindow();
        const double scale = window ? window->Scale() : 1.0;
        font.setPixelSize(std::max(1, static_cast<int>(std::min(textSize_ * scale + 0.5, 1e6))));
    }
    font.setBold(bold_);
    font.setItalic(italic_);
    font.setUnderline(underline_);
    w->setFont(font);
}

// Label

const ClassInfo& Label::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("Label", &TextControl::Lookup())
                                                     .Factory<Label>()
                                                     .Property("Text", &Label::SetText)
                                                     .Property("TextAlign", &Label::SetTextAlign)
                                                     .Property("TextColor", &Label::SetTextColor)
                                                     .Kept("Multiline", Type::BooleanType)
                                                     .Kept("Selectable", Type::BooleanType)
                                                     .Build());
    return info;
}

Label::Label() = default;
Label::~Label() = default;

QWidget* Label::CreateWidget(QWidget* parent)
{
    auto* label = new LabelWidget(ToQString(text_), parent);
    label->setTextFormat(Qt::PlainText);
    label->setAutoFillBackground(false);
    return label;
}

void Label::SetText(const String& text)
{
    CheckMainThread("Label.Text");
    text_ = text;
    NoteText(text);
    if (auto* label = static_cast<QLabel*>(Widget()))
        label->setText(ToQString(text));
}

String Label::ShownText() const
{
    return text_;
}

void Label::SetTextAlign(Integer align)
{
    CheckMainThread("Label.TextAlign");
    textAlign_ = align;
    ApplyStyle();
}

void Label::SetTextColor(Color c)
{
    CheckMainThread("Label.TextColor");
    textColor_ = c;
    ApplyStyle();
}

void Label::Polish()
{
    TextControl::Polish();
    ApplyStyle();
}

void Label::ApplyStyle()
{
    auto* label = static_cast<QLabel*>(Widget());
    if (!label)
        return;
    Qt::Alignment h = Qt::AlignLeft;
    if (textAlign_ == 2)
        h = Qt::AlignHCenter;
    else if (textAlign_ == 3)
        h = Qt::AlignRight;
    label->setAlignment(h | Qt::AlignTop);
    // Black, the stored default, stands for the desktop's own text colour: drawn
    // as black it would vanish on a dark scheme. An empty palette inherits the
    // window's, with every role as the scheme gives it.
    if (textColor_ == Color {}) {
        label->setPalette(QPalette());
        return;
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(textColor_.rgb));
    label->setPalette(palette);
}

// PopupMenu

struct PopupMenu::Impl {
    QPointer<QComboBox> combo;
    std::vector<String> rows; // kept before the widget exists
    Integer listIndex = -1;
};

const ClassInfo& PopupMenu::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("PopupMenu", &TextControl::Lookup())
                                                     .Factory<PopupMenu>()
                                                     .Event("Change")
                                                     .Property("ListIndex", &PopupMenu::SetListIndex)
                                                     .Property("InitialValue", &PopupMenu::SetInitialValue)
                                                     .Build());
    return info;
}

PopupMenu::PopupMenu()
    : impl_(std::make_unique<Impl>())
{
}
PopupMenu::~PopupMenu() = default;

namespace {

// A wheel turn over the closed box would pick the next row, and Qt reports that as
// the user's choice; a pointer that only passes over it must not change the selection.
// The open list scrolls as usual: its wheel events go to the list, not here.
// It draws the row it shows whole, smaller if need be.
class PopupComboBox : public QComboBox, public FittedText {
public:
    using QComboBox::QComboBox;

    QFont DrawnFont(const QString& shown) const override
    {
        QStyleOptionComboBox option;
        initStyleOption(&option);
        // Where the style sets the shown row: its field, less a pixel either side.
        const QRect field
            = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        return FittingFont(
            shown, font(), RoomBeforeNeighbours(*this, field.adjusted(1, 0, -1, 0)).size(), Qt::AlignVCenter);
    }

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

    // Drawn as QComboBox draws itself (it shows no placeholder).
    void paintEvent(QPaintEvent*) override
    {
        const QFont fitted = DrawnFont(currentText());
        const QPalette colours = FocusedColours(*this);
        QStylePainter painter(this);
        painter.setPen(colours.color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.palette = colours;
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        painter.setFont(fitted);
        option.fontMetrics = QFontMetrics(fitted);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

} // namespace

QWidget* PopupMenu::CreateWidget(QWidget* parent)
{
    auto* combo = new PopupComboBox(parent);
    // Focus comes from a click or the keyboard, not from the wheel passing over.
    combo->setFocusPolicy(Qt::StrongFocus);
    impl_->combo = combo;
    for (const String& row : impl_->rows)
        combo->addItem(ToQString(row));
    combo->setCurrentIndex(static_cast<int>(impl_->listIndex));
    // Only the user's picks arrive here; changes made from code raise Change themselves.
    QObject::connect(combo, &QComboBox::activated, combo, [this](int index) {
        impl_->listIndex = index;
        Dispatch([this] { RaiseEvent("Change"); });
    });
    return combo;
}

void PopupMenu::DeleteAllRows()
{
    CheckMainThread("PopupMenu.DeleteAllRows");
    impl_->rows.clear();
    if (impl_->combo)
        impl_->combo->clear();
    if (impl_->listIndex != -1) {
        impl_->listIndex = -1;
        RaiseEvent("Change");
    }
}

void PopupMenu::AddRow(const String& text)
{
    CheckMainThread("PopupMenu.AddRow");
    impl_->rows.push_back(text);
    NoteText(text);
    if (impl_->combo) {
        impl_->combo->addItem(ToQString(text));
        // A combo box selects its first row by itself; a popup selects only when told to.
        impl_->combo->setCurrentIndex(static_cast<int>(impl_->listIndex));
    }
}

Integer PopupMenu::ListCount() const
{
    CheckMainThread("PopupMenu.ListCount");
    return static_cast<Integer>(impl_->rows.size());
}

Integer PopupMenu::ListIndex() const
{
    CheckMainThread("PopupMenu.ListIndex");
    return impl_->listIndex;
}

void PopupMenu::SetListIndex(Integer index)
{
    CheckMainThread("PopupMenu.ListIndex");
    if (index < -1 || index >= ListCount())
        return;
    if (index == impl_->listIndex)
        return;
    impl_->listIndex = index;
    if (impl_->combo)
        impl_->combo->setCurrentIndex(static_cast<int>(index));
    RaiseEvent("Change");
}

String PopupMenu::ShownText() const
{
    const Integer index = impl_->listIndex;
    return index >= 0 && index < ListCount() ? impl_->rows[static_cast<std::size_t>(index)] : String();
}

String PopupMenu::List(Integer row) const
{
    CheckMainThread("PopupMenu.List");
    if (row < 0 || row >= ListCount())
        throw OutOfBoundsException("PopupMenu.List: no row " + Str(row).ToStdString());
    return impl_->rows[static_cast<std::size_t>(row)];
}

void PopupMenu::SetInitialValue(const String& rows)
{
    CheckMainThread("PopupMenu.InitialValue");
    const std::string& text = rows.Bytes();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        AddRow(String(text.substr(start, end - start)));
        start = end + 1;
    }
}

// CheckBox

const ClassInfo& CheckBox::Lookup()
{
    static const ClassInfo& info = RegisterClass(ClassBuilder("CheckBox", &TextControl::Lookup())
                                                     .Factory<CheckBox>()
                                                     .Event("Action")
                                                     .Property("Caption", &CheckBox::SetCaption)
                                                     .Property("Value", &CheckBox::SetValue)
                                                     .Property("State", &CheckBox::SetState)
                                                     .Build());
    return info;
}

CheckBox::CheckBox() = default;
CheckBox::~CheckBox() = default;

QWidget* CheckBox::CreateWidget(QWidget* parent)
{
    auto* box = new CheckBoxWidget(ToQString(caption_), parent);
    box->setChecked(value_);
    QObject::connect(box, &QCheckBox::toggled, box, [this](bool checked) { value_ = checked; });
    return box;
}

void CheckBox::SetCaption(const String& caption)
{
    CheckMainThread("CheckBox.Caption");
    caption_ = caption;
    NoteText(caption);
    if (auto* box = static_cast<QCheckBox*>(Widget()))
        box->setText(ToQString(caption));
}

String CheckBox::ShownText() const
{
    return caption_;
}

bool CheckBox::Value() const
{
    CheckMainThread("CheckBox.Value");
    return value_;
}

void CheckBox::SetValue(bool ticked)
{
    CheckMainThread("CheckBox.Value");
    value_ = ticked;
    if (auto* box = static_cast<QCheckBox*>(Widget()))
        box->setChecked(ticked);
}

void CheckBox::SetState(Integer state)
{
    SetValue(state != 0);
}

// Canvas

const ClassInfo& Canvas::Lookup()
{
    static const ClassInfo& info = RegisterClass(
        ClassBuilder("Canvas", &RectControl::Lookup())
            .Factory<Canvas>()
            .Override("_DependencyList")
            .Op("Event_CreatePane")
            .Op("Scroll", { "Integer", "Integer", "Integer", "Integer", "Integer", "Integer" })
            .Event("Paint")
            .Kept("AcceptFocus", Type::BooleanType)
            .Kept("AcceptTabs", Type::BooleanType)
            .Kept("DoubleBuffer", Type::BooleanType)
            .Kept("EraseBackground", Type::BooleanType)
            .Kept("Transparent", Type::BooleanType)
            .Kept("UseFocusRing", Type::BooleanType)
            .Build());
    return info;
}

Canvas::Canvas() = default;
Canvas::~Canvas() = default;

QWidget* Canvas::CreateWidget(QWidget* parent)
{
    auto* w = new CanvasWidget(this, parent);
    w->setAttribute(Qt::WA_TranslucentBackground);
    return w;
}

} // namespace fw
