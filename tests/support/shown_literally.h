#pragma once
// Whether a hostile text from the service is shown as written everywhere in a
// widget tree: labels that hold it never read it as markup, and no tooltip
// renders into anything but the text itself.
#include <QLabel>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>

namespace quma::test {

// What a tooltip shows: Qt reads it as markup whenever it looks like markup.
inline QString shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip)) return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// At least one label under root holds `hostile`; each such label is plain text,
// and every tooltip under root that carries `hostile` shows it as written.
inline ::testing::AssertionResult shownLiterally(QWidget* root, const QString& hostile)
{
    int holders = 0;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (auto* label = qobject_cast<QLabel*>(w); label && label->text().contains(hostile)) {
            ++holders;
            if (label->textFormat() != Qt::PlainText)
                return ::testing::AssertionFailure() << "label " << w->objectName().toStdString() << " reads markup";
        }
        const QString tip = w->toolTip();
        const bool carries = tip.contains(hostile) || tip.contains(hostile.toHtmlEscaped());
        if (carries && !shownToolTip(tip).contains(hostile))
            return ::testing::AssertionFailure() << "tooltip of " << w->metaObject()->className() << " "
                                                 << w->objectName().toStdString() << " shows \""
                                                 << shownToolTip(tip).toStdString() << "\"";
    }
    if (holders == 0) return ::testing::AssertionFailure() << "no label shows " << hostile.toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace quma::test
