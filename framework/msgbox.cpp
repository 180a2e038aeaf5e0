#include "framework/msgbox.h"

#include "framework/application.h"
#include "framework/runtime.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace fw {

namespace {
MsgBoxHandler& Handler()
{
    static MsgBoxHandler handler;
    return handler;
}
} // namespace

void MsgBox(const String& text)
{
    CheckMainThread("MsgBox");
    if (Handler()) {
        // A copy: the handler may replace itself.
        MsgBoxHandler handler = Handler();
        handler(text);
        return;
    }
    const QString message
        = QString::fromUtf8(text.Bytes().data(), static_cast<qsizetype>(text.Bytes().size()));
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Without the widgets' run time there is nobody to show a box to.
        std::fprintf(stderr, "%s\n", text.ToStdString().c_str());
        return;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(QString::fromUtf8(ProgramName));
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setStandardButtons(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // A title bar centres the title and keeps it clear of up to three buttons at one
    // end; a box only as wide as a short text has its title cut ("Var"), as Qt's own
    // title bar on a Wayland desktop without decorations does.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    titleFont.setPixelSize(std::max(14, QFontInfo(QApplication::font()).pixelSize()));
    const QFontMetrics title(titleFont);
    const int wide = title.horizontalAdvance(box.windowTitle()) + 2 * 5 * title.height();
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(wide, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0,
            1, grid->columnCount());
    box.exec();
}

MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

} // namespace fw
