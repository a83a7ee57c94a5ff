#include "app/gui/MessageText.h"

#include <algorithm>

namespace crvnt {

namespace {

bool IsSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The paragraph cut into pieces that a line may end after: each piece ends with a blank, a path
// separator, or the paragraph's end. Between "<" and ">" (where the messages put paths and names)
// only separators end a piece, so that a folder name with blanks in it stays whole.
QStringList BreakablePieces(const QString& paragraph) {
    QStringList pieces;
    qsizetype start = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < paragraph.size(); ++i) {
        if (paragraph[i] == QLatin1Char('<'))
            quoted = true;
        else if (paragraph[i] == QLatin1Char('>'))
            quoted = false;
        if ((paragraph[i] == QLatin1Char(' ') && !quoted) || IsSeparator(paragraph[i])) {
            pieces.append(paragraph.mid(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < paragraph.size())
        pieces.append(paragraph.mid(start));
    return pieces;
}

// A line as shown: the blank a break was made at is not part of it.
QString WithoutTrailingBlanks(QString line) {
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

} // namespace

QStringList WrapMessageLines(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& piece : BreakablePieces(paragraph)) {
            QString candidate = line + piece;
            if (!line.isEmpty() && metrics.horizontalAdvance(WithoutTrailingBlanks(candidate)) > maxWidth) {
                lines.append(WithoutTrailingBlanks(line));
                line = piece;
            } else {
                line = candidate;
            }
        }
        lines.append(WithoutTrailingBlanks(line));
    }
    return lines;
}

QString WrapMessageText(const QString& text, const QFontMetrics& metrics, int maxWidth) {
    return WrapMessageLines(text, metrics, maxWidth).join(QLatin1Char('\n'));
}

int MessageTextWidth(int screenWidth) {
    // The toolkit wraps a box's text itself once the box would be wider than half the screen (at most
    // 500 pixels); the icon and the margins take about 140 of those.
    return std::max(240, std::min(screenWidth / 2, 500) - 140);
}

} // namespace crvnt
