#pragma once
// Whether the texts a window shows fit the controls that show them: its
// title in a window manager's title bar, labels, buttons, check boxes, radio
// buttons, group box titles, fields (line edits, spin boxes, combo boxes) and
// list columns, each measured with the control's own font against the room
// its contents get. An empty field must still hold a few characters. The
// window is laid out at its own size first, as it opens.
#include "platform/ui/TextRoom.h"

#include <QAbstractItemModel>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace dialogfit {

// Characters an empty field holds at least (or its maximum length, if less).
constexpr int kFieldChars = 4;

inline QString Shown(const QString& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i; // a mnemonic marker, or "&&" for one "&"
        }
        out += text[i];
    }
    return out;
}

inline int TextWidth(const QFontMetrics& fm, const QString& text)
{
    int w = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        w = std::max(w, fm.horizontalAdvance(line));
    return w;
}

inline std::string Name(const QWidget* w, const QString& text)
{
    return std::string(w->metaObject()->className()) + " \"" + text.toStdString() + "\"";
}

// Room a button reserves for drawing of its own beside the text (a colour
// button's swatch); 0 for plain buttons.
using ReservedWidth = std::function<int(const QAbstractButton*)>;

// widest: what the field must hold besides its text; empty: a few characters.
inline void CheckField(QLineEdit* edit, std::vector<std::string>& cut, const QString& what,
                       const QString& widest = {})
{
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    const QMargins m = edit->textMargins();
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit).width() - m.left() -
                     m.right() - 4; // the line edit's own 2 px each side
    const QFontMetrics fm = edit->fontMetrics();
    const int chars = std::min(kFieldChars, std::max(1, edit->maxLength()));
    const QString least = widest.isEmpty() ? QString(chars, QLatin1Char('0')) : widest;
    const int need = std::max(TextWidth(fm, edit->text()), fm.horizontalAdvance(least));
    if (need > room)
        cut.push_back(Name(edit, what) + " needs " + std::to_string(need) + " px, has " + std::to_string(room));
}

// The smallest screen the program is used on, less the frame a window
// manager puts round a window (its borders and title bar).
constexpr int kScreenWidth = 1024 - 10, kScreenHeight = 768 - 40;

// Every text of window (and its children) that its control cuts off, and a
// window that cannot be made small enough for the smallest screen (there its
// texts would be cut).
inline std::vector<std::string> CutTexts(QWidget* window, const ReservedWidth& reserved = {})
{
    if (window->layout())
        window->layout()->activate();
    window->adjustSize();
    std::vector<std::string> cut;
    const auto report = [&cut](const QWidget* w, const QString& text, int need, int room) {
        if (need > room)
            cut.push_back(Name(w, text) + " needs " + std::to_string(need) + " px, has " + std::to_string(room));
    };
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    report(window, "window width on a 1024x768 screen", least.width(), kScreenWidth);
    report(window, "window height on a 1024x768 screen", least.height(), kScreenHeight);
    if (!window->windowTitle().isEmpty())
        report(window, "title " + window->windowTitle(), TitleBarWidth(window), window->width());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        if (auto* header = qobject_cast<QHeaderView*>(w)) {
            // Each column holds its title, and the last ends inside the list.
            if (header->orientation() != Qt::Horizontal || !header->model())
                continue;
            const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int i = 0; i < header->count(); ++i) {
                if (header->isSectionHidden(i))
                    continue;
                const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
                report(header, "column " + text, header->fontMetrics().horizontalAdvance(text) + 2 * margin,
                       header->sectionSize(i));
                report(header, "column " + text + " (its end)",
                       header->sectionViewportPosition(i) + header->sectionSize(i), header->viewport()->width());
            }
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            if (text.isEmpty() || label->textFormat() == Qt::RichText ||
                (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text)))
                continue;
            const QRect r =
                label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
            if (label->wordWrap()) {
                report(label, text, label->heightForWidth(label->width()), label->height());
                continue;
            }
            const QString shown = label->buddy() ? Shown(text) : text;
            const QFontMetrics fm = label->fontMetrics();
            report(label, text, TextWidth(fm, shown), r.width());
            report(label, text, fm.height() * static_cast<int>(shown.count(QLatin1Char('\n')) + 1) - fm.leading(),
                   r.height());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            const QString text = Shown(button->text());
            if (text.isEmpty())
                continue;
            const QFontMetrics fm = button->fontMetrics();
            if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
                report(button, text, button->sizeHint().width(), button->width());
                continue;
            }
            int need = TextWidth(fm, text) + 8; // a little air each side, as the button draws it
            if (!button->icon().isNull())
                need += button->iconSize().width() + 4;
            if (reserved)
                need += reserved(button);
            report(button, text, need, button->contentsRect().width());
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            if (box->title().isEmpty())
                continue;
            QStyleOptionGroupBox opt;
            opt.initFrom(box);
            opt.text = box->title();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            if (box->isCheckable())
                opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
            report(box, box->title(), label.right(), box->width());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QWidget* owner = edit->parentWidget();
            if (auto* spin = qobject_cast<QSpinBox*>(owner)) {
                // a spin box holds each number of its range
                const QString low = spin->prefix() + QString::number(spin->minimum()) + spin->suffix();
                const QString high = spin->prefix() + QString::number(spin->maximum()) + spin->suffix();
                CheckField(edit, cut, "spin box " + spin->objectName(), low.size() > high.size() ? low : high);
            } else if (auto* real = qobject_cast<QDoubleSpinBox*>(owner)) {
                const QString high = real->prefix() + QString::number(real->maximum(), 'f', real->decimals()) +
                                     real->suffix();
                CheckField(edit, cut, "spin box " + real->objectName(), high);
            } else if (auto* other = qobject_cast<QAbstractSpinBox*>(owner))
                CheckField(edit, cut, "spin box " + other->objectName());
            else if (auto* combo = qobject_cast<QComboBox*>(owner))
                CheckField(edit, cut, "combo box " + combo->objectName());
            else
                CheckField(edit, cut, edit->objectName());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (combo->isEditable() || combo->currentText().isEmpty())
                continue;
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = false;
            opt.currentText = combo->currentText();
            const QRect field =
                combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            report(combo, combo->currentText(), combo->fontMetrics().horizontalAdvance(combo->currentText()),
                   field.width());
        }
    }
    return cut;
}

// Every text the window shows the operator: its title, labels, buttons,
// group titles, list entries and text boxes.
inline QStringList ShownTexts(QWidget* window)
{
    QStringList texts{window->windowTitle()};
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            texts << button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(w))
            texts << box->title();
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            texts << plain->toPlainText();
        else if (auto* rich = qobject_cast<QTextEdit*>(w))
            texts << rich->toPlainText();
    }
    return texts;
}

// Misspellings that once reached the operator, as "wrong" in "text", among
// what the window shows.
inline std::vector<std::string> Misspellings(QWidget* window)
{
    std::vector<std::string> found;
    for (const QString& text : ShownTexts(window))
        for (const char* wrong : {"Hadrware", "longtitude", "Apperance", "Maxium", "surey units", "orientaion",
                                  "attension", "stopb bit", "ist data", "KLM", "interger", "Continious", "SUBMITT",
                                  "COMMINICATION"})
            if (text.contains(QLatin1String(wrong)))
                found.push_back("\"" + std::string(wrong) + "\" in \"" + text.toStdString() + "\"");
    return found;
}

} // namespace dialogfit
