// The boxes a dialog opens over itself: message boxes, the open-file dialog,
// "What to Load" and the About box.

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "app/AboutDlg.h"
#include "image/LoadWhat.h"
#include "platform/StopRequest.h"
#include "res/Resource.h"
#include "ui/qt/QtDialogWindow.h"
#include "ui/qt/QtSupport.h"

namespace tolvane {

using qtui::ButtonStyle;
using qtui::ToQ;

namespace {

// Rejects a box that is running modally as soon as a stop has been asked for.
void CancelOnStopRequest(QDialog& box) {
    auto* poll = new QTimer(&box);
    QObject::connect(poll, &QTimer::timeout, &box, [&box] {
        if (StopSignal() != 0) {
            box.reject();
        }
    });
    poll->start(qtui::kStopPollMs);
}

QString ProgramName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

// "Label|pattern||" -> the label and the pattern of its one entry.
void SplitFilter(const std::string& filter, QString& label, QString& pattern) {
    const size_t bar1 = filter.find('|');
    if (bar1 == std::string::npos) {
        label = ToQ(filter);
        pattern = label;
        return;
    }
    const size_t bar2 = filter.find('|', bar1 + 1);
    label = ToQ(filter.substr(0, bar1));
    pattern = ToQ(
        filter.substr(bar1 + 1, bar2 == std::string::npos ? std::string::npos : bar2 - bar1 - 1));
}

}  // namespace

void QtDialogWindow::KeepNoSettings() {
    // A folder below a device file cannot be made, so every write fails
    // quietly and every read finds nothing.
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
    }
}

bool QtDialogWindow::MessageBox(const std::string& text, MsgButtons buttons) {
    // Once a stop has been asked for, every question is answered with Cancel.
    if (StopSignal() != 0) {
        return false;
    }
    QMessageBox box(
        QMessageBox::Question, ProgramName(), ToQ(text),
        buttons == MsgButtons::OkCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
        Widget());
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    for (QAbstractButton* button : box.buttons()) {
        button->setStyle(ButtonStyle());
    }
    CancelOnStopRequest(box);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok);
}

int QtDialogWindow::RunLoadWhat() {
    if (StopSignal() != 0) {
        return res::IDCANCEL;
    }
    QtDialogWindow dialog(res::IDD_LOADWHAT, Widget());
    LoadWhat handler(dialog);
    return dialog.DoModal(handler);
}

void QtDialogWindow::RunAbout() {
    if (StopSignal() != 0) {
        return;
    }
    QtDialogWindow dialog(res::IDD_ABOUTBOX, Widget());
    AboutDlg handler(dialog);
    dialog.DoModal(handler);
}

bool QtDialogWindow::RunOpenFile(const OpenFileRequest& request, std::string& path,
                                 std::string& name) {
    if (StopSignal() != 0) {
        return false;
    }
    const QString cwd = QDir::currentPath();

    QString label;
    QString pattern;
    SplitFilter(request.filter, label, pattern);
    // Qt splits a filter's patterns at blanks, so a blank in the pattern (the
    // generic unit's prefix is two) becomes '?'. The pattern is hidden in the
    // filter list, which shows the label alone.
    QString qtPattern = pattern;
    qtPattern.replace(QLatin1Char(' '), QLatin1Char('?'));

    QFileDialog dialog(Widget());
    dialog.setObjectName(QStringLiteral("openFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setOption(QFileDialog::ReadOnly);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(label + QStringLiteral(" (") + qtPattern + QLatin1Char(')'));
    // Names on disk keep their case while the loader upper-cases them, so
    // "brn15sm_v2.bin" is offered for "BRN15SM*.bin".
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    // Qt's list would show the label with its blanks collapsed; the label stands as given.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        types != nullptr && types->count() == 1) {
        types->setItemText(0, label);
    }
    dialog.setDefaultSuffix(ToQ(request.defaultExt));
    dialog.setDirectory(cwd);
    dialog.selectFile(ToQ(request.initialName));
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        button->setStyle(ButtonStyle());
    }
    // The size, type and date of a file show whole: the columns follow their
    // contents as the folder is read, and the dialog widens to hold them.
    const QFontMetrics fm(dialog.font());
    dialog.resize(dialog.sizeHint().width(),
                  std::max(dialog.sizeHint().height(), 28 * fm.height()));
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
        details != nullptr && details->model() != nullptr) {
        QObject::connect(
            details->model(), &QAbstractItemModel::rowsInserted, details,
            [details, &dialog] {
                for (int column = 1; column < details->model()->columnCount(); ++column) {
                    details->resizeColumnToContents(column);
                }
                int width =
                    dialog.width() + details->header()->length() - details->viewport()->width();
                if (const QScreen* screen = dialog.screen()) {
                    width = std::min(width, screen->availableGeometry().width());
                }
                if (width > dialog.width()) {
                    dialog.resize(width, dialog.height());
                }
            },
            Qt::QueuedConnection);
    }
    CancelOnStopRequest(dialog);

    const bool ok = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (request.noChangeDir && QDir::currentPath() != cwd) {
        QDir::setCurrent(cwd);
    }
    if (!ok) {
        return false;
    }
    const QFileInfo chosen(dialog.selectedFiles().constFirst());
    path = QFile::encodeName(chosen.absoluteFilePath()).toStdString();
    name = QFile::encodeName(chosen.fileName()).toStdString();
    return true;
}

}  // namespace tolvane
