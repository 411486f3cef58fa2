#pragma once

#include <QAccessible>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace Toolkit {

class Window;

// What assistive technology is told about one part of the picture. A display
// list has no objects a screen reader could walk, so the content describes
// its parts beside the picture, in reading order.
struct AccessibleItem {
    enum class Role { text, button, progressBar };

    Role role = Role::text;
    // Names the part across contents: a part with the same key in the next
    // content is the same object to a screen reader, which then hears a
    // change of it rather than a new object.
    QString key;
    // text: the whole text, not the lines it is wrapped into; button: its
    // label; progress bar: the line shown with it.
    QString name;
    QRectF box; // window coordinates
    // Progress bar only: percent done, 0 to 100; absent while the amount is
    // not known (the bar is busy).
    std::optional<double> percent;

    bool operator==(const AccessibleItem &) const = default;
};

// The accessible objects of one window's parts. They are made when a client
// first asks for them and live as long as the window, so that their ids stay
// the same while the content is replaced. Main thread only.
class AccessibleParts
{
public:
    explicit AccessibleParts(Window *window);
    ~AccessibleParts();
    AccessibleParts(const AccessibleParts &) = delete;
    AccessibleParts &operator=(const AccessibleParts &) = delete;

    // The object for the part with this key (made on first use).
    QAccessibleInterface *part(const QString &key);

    // Tells clients what changed between two contents: parts that came and
    // went, new names and values, the button enabled or not, busy or not.
    void contentChanged(const std::vector<AccessibleItem> &before, bool buttonWasEnabled,
                        const std::vector<AccessibleItem> &after, bool buttonIsEnabled);
    // The button took the keyboard focus.
    void buttonFocused();

    // Makes Toolkit::Window known to Qt's accessibility; idempotent.
    static void installFactory();

private:
    QPointer<Window> m_window;
    std::map<QString, QAccessible::Id> m_ids;
};

} // namespace Toolkit
