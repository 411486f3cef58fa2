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
    // The key of the part whose text describes this one (its description, as
    // a screen reader reads it after the name); empty for none.
    QString describedBy;

    bool operator==(const AccessibleItem &) const = default;
};

// The accessible objects of one window's parts. An object is made when a
// client first asks for a part and lives while contents keep a part with its
// key and role, so that its id stays the same while the content is replaced;
// when the part goes (or comes back with another role) the object goes with
// it, and the part that comes back is a new object. An object never changes
// its role: screen readers keep the first role they read of an object (Orca
// heard a progress bar that had been a label meanwhile as a label for good).
// Main thread only.
class AccessibleParts
{
public:
    explicit AccessibleParts(Window *window);
    ~AccessibleParts();
    AccessibleParts(const AccessibleParts &) = delete;
    AccessibleParts &operator=(const AccessibleParts &) = delete;

    // The object for this part of the current content (made on first use).
    QAccessibleInterface *part(const AccessibleItem &item);

    // Tells clients what changed between two contents: parts that came and
    // went, new names and values, the button enabled or not, busy or not.
    void contentChanged(const std::vector<AccessibleItem> &before, bool buttonWasEnabled,
                        const std::vector<AccessibleItem> &after, bool buttonIsEnabled);
    // The button took the keyboard focus.
    void buttonFocused();

    // Makes Toolkit::Window known to Qt's accessibility; idempotent.
    static void installFactory();

private:
    struct Made {
        QAccessible::Id id;
        AccessibleItem::Role role;
    };
    // The object made for a key, if it is still there.
    QAccessibleInterface *existing(const QString &key) const;
    void forget(const QString &key);

    QPointer<Window> m_window;
    std::map<QString, Made> m_made;
};

} // namespace Toolkit
