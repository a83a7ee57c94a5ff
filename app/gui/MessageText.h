#pragma once
// Line breaks for the texts of message boxes. A box's text often carries a folder or file path, which
// has no blanks: left to the toolkit, it is either cut anywhere (mid-name) or makes the box as wide as
// the screen. The text is broken here instead, before it is shown: at blanks (the blank is dropped)
// and, inside a long path, right after a separator ("/" or "\"), so that each line fits the width and
// no name is split: inside "<...>", where the messages quote paths and names, blanks are no break
// points. A name wider than the width on its own gets a line of its own, unbroken. The text's own line
// breaks are kept.

#include <QFontMetrics>
#include <QString>
#include <QStringList>

namespace crvnt {

// The lines of text for the font, each at most maxWidth pixels wide where the breaks allow it.
QStringList WrapMessageLines(const QString& text, const QFontMetrics& metrics, int maxWidth);

// The same lines joined with "\n".
QString WrapMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth);

// The width the text of a message box is wrapped to on a screen of the given width: well below the
// width at which the toolkit starts wrapping (and cutting) the text itself.
int MessageTextWidth(int screenWidth);

} // namespace crvnt
