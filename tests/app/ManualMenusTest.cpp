// The manual and the README name menu commands as the program shows them:
// every "*Menu, Command*" they write is an item of that menu of the main
// window, and a key given in brackets after it is the item's key.
#include "app/AppTestSupport.h"
#include "app/MainFrame.h"

#include <gtest/gtest.h>

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// An item's text as the menu shows it: no mnemonic marker, no key column.
QString Shown(const QAction* a)
{
    QString text = a->text().section(QLatin1Char('\t'), 0, 0);
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return text.trimmed();
}

// Every item of a menu and its submenus, the hidden ones too (the chart and
// map windows' items show while such a window is active).
void CollectItems(const QMenu* menu, std::vector<const QAction*>& items)
{
    for (const QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        items.push_back(a);
        if (a->menu())
            CollectItems(a->menu(), items);
    }
}

struct Command
{
    std::string file;
    std::string menu; // empty: any menu (the manual goes on in one menu: "*Next Route*")
    std::string item;
    std::string key; // the bracketed key after it, if any
};

// The emphasised commands of a Markdown text: code and escaped stars left out.
std::vector<Command> MenuCommands(const std::string& file)
{
    std::ifstream in(std::string(VARNOK_SOURCE_DIR) + "/" + file);
    EXPECT_TRUE(in) << file;
    QString text = QString::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
    text.remove(QRegularExpression(QStringLiteral("```.*?```"), QRegularExpression::DotMatchesEverythingOption));
    text.remove(QRegularExpression(QStringLiteral("`[^`]*`")));
    text.remove(QStringLiteral("\\*"));
    text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
    std::vector<Command> commands;
    static const QRegularExpression emphasis(QStringLiteral("\\*([^*]+)\\*(?: \\(([^)]*)\\))?"));
    for (auto it = emphasis.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString path = m.captured(1);
        const qsizetype comma = path.indexOf(QStringLiteral(", "));
        Command c{file, {}, path.toStdString(), m.captured(2).toStdString()};
        if (comma >= 0) {
            c.menu = path.left(comma).toStdString();
            c.item = path.mid(comma + 2).toStdString();
        }
        commands.push_back(c);
    }
    return commands;
}

// An item's text may end in its own key ("MAN OVER BOARD (Ctrl + Space)").
bool Names(const QAction* a, const std::string& item)
{
    const QString shown = Shown(a);
    const QString wanted = QString::fromStdString(item);
    return shown == wanted || (shown.startsWith(wanted + QStringLiteral(" (")) && shown.endsWith(QLatin1Char(')')));
}

} // namespace

TEST(ManualMenus, EveryMenuCommandTheManualAndTheReadmeNameIsInThatMenu)
{
    TestApp app;
    CMainFrame frame;
    ASSERT_TRUE(frame.LoadFrame());
    std::map<std::string, std::vector<const QAction*>> menus;
    for (const QAction* title : frame.menuBar()->actions())
        if (title->menu())
            CollectItems(title->menu(), menus[Shown(title).toStdString()]);
    ASSERT_TRUE(menus.count("File"));

    std::vector<Command> commands = MenuCommands("docs/manual.md");
    const std::vector<Command> readme = MenuCommands("README.md");
    EXPECT_FALSE(commands.empty());
    EXPECT_FALSE(readme.empty());
    commands.insert(commands.end(), readme.begin(), readme.end());
    for (const Command& c : commands) {
        const std::string where = c.file + ": *" + (c.menu.empty() ? "" : c.menu + ", ") + c.item + "*";
        std::vector<const QAction*> found;
        for (const auto& [menu, items] : menus)
            if (c.menu.empty() || menu == c.menu)
                for (const QAction* a : items)
                    if (Names(a, c.item))
                        found.push_back(a);
        if (found.empty()) {
            ADD_FAILURE() << where << " is no item of " << (c.menu.empty() ? "any menu" : "that menu");
            continue;
        }
        if (c.key.empty())
            continue;
        const QKeySequence key(QString::fromStdString(c.key));
        bool keyed = false;
        for (const QAction* a : found)
            keyed = keyed || a->shortcut() == key;
        EXPECT_TRUE(keyed) << where << " has not the key " << c.key << " (it has "
                           << found.front()->shortcut().toString().toStdString() << ")";
    }
}
