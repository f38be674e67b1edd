// What the files of the Qt window share: texts, pictures and the button look.
#pragma once

#include <QIcon>
#include <QString>
#include <string>

class QStyle;

// What the files of the Qt window share: texts, pictures and the button look.
namespace tolvane::qtui {

// How often a modal loop looks for a stop request from outside.
inline constexpr int kStopPollMs = 100;

// Texts are 8-bit strings; on this platform they hold UTF-8, and a string
// shown in a control ends at its first zero byte.
QString ToQ(const std::string& text);
std::string FromQ(const QString& text);

// The picture of a resource number as the window shows it; empty for none.
QString PicturePath(int pictureId);
QIcon AppIcon();

// The look of every push button, the window's own and those of the boxes it opens.
QStyle* ButtonStyle();

}  // namespace tolvane::qtui
