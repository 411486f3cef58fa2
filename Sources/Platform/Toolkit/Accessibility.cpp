/*
 * Exposes a window's picture to assistive technology through Qt's accessibility API. Qt calls the
 * factory for a window and gets an interface whose children are looked up in the window's current
 * content and handed out by AccessibleParts, which makes one object per key and role and remembers
 * it by its Qt id. Those objects hold no copy of their text, box or state but read the content
 * again on each question. When the content is replaced, contentChanged compares old and new, drops
 * the objects of parts that went, and sends events for the rest. Clients answer events by reading
 * back through the same objects, so the window needs to hold the new content by then.
 */
#include "Platform/Toolkit/Accessibility.h"

#include "Platform/Toolkit/ToolkitWindow.h"

#include <QAccessibleObject>
#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

namespace Toolkit {

namespace {

// A linear search returning the first match, so keys need to be unique within one content: a
// second item with the same key would be answered with the first one's text and box. The pointer
// points into the vector and lasts only until that vector changes.
const AccessibleItem *findItem(const std::vector<AccessibleItem> &items, const QString &key)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const AccessibleItem &item) { return item.key == key; });
    return found == items.end() ? nullptr : &*found;
}

QRect onScreen(const QWindow *window, const QRectF &box)
{
    return QRect(window->mapToGlobal(box.topLeft().toPoint()), box.size().toSize());
}

// One part of a window's picture. It reads the window's current content on
// every question, so one object serves every content that has its key; its
// role is the one it was made with. Between the part's going and Qt's
// deleting the object (a client's call in flight) it answers as an
// invisible, empty object.
class PartInterface : public QAccessibleInterface, public QAccessibleActionInterface, public QAccessibleValueInterface
{
public:
    PartInterface(Window *window, QString key, AccessibleItem::Role role) : m_window(window), m_key(std::move(key)), m_role(role)
    {}

    // Tells only whether the window lives. A part that has left the content stays valid and
    // answers as invisible and empty instead.
    bool isValid() const override { return !m_window.isNull(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_window; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_window.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const AccessibleItem *part = item();
        if (!part)
            return {};
        if (t == QAccessible::Name)
            return part->name;
        // The description is looked up on each call, so it follows the other part's text; a key
        // that matches no part gives an empty description.
        if (t == QAccessible::Description && !part->describedBy.isEmpty()) {
            const AccessibleItem *describing = findItem(m_window->content().accessible, part->describedBy);
            return describing ? describing->name : QString();
        }
        // The bar's value as text is the line shown with it; the number itself goes through
        // currentValue().
        if (t == QAccessible::Value && m_role == AccessibleItem::Role::progressBar)
            return part->name;
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        const AccessibleItem *part = item();
        return part && m_window ? onScreen(m_window, part->box) : QRect();
    }

    // Answered from the stored role and not from the content, so it stays the same even after the
    // part has gone.
    QAccessible::Role role() const override
    {
        switch (m_role) {
        case AccessibleItem::Role::button: return QAccessible::Button;
        case AccessibleItem::Role::progressBar: return QAccessible::ProgressBar;
        case AccessibleItem::Role::text: break;
        }
        return QAccessible::StaticText;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const AccessibleItem *part = item();
        if (!part || !m_window || !m_window->isVisible()) {
            s.invisible = true;
            return s;
        }
        if (m_role == AccessibleItem::Role::button) {
            const bool enabled = m_window->content().buttonEnabled;
            s.disabled = !enabled;
            // Only an enabled button can take focus, while focused below reports what the window
            // says at this moment.
            s.focusable = enabled;
            s.focused = m_window->buttonHasFocus();
            s.defaultButton = true;
            s.pressed = m_window->buttonState().isPressed;
        } else if (m_role == AccessibleItem::Role::progressBar) {
            // No percentage means an unknown amount; this goes together with the 0 to 0 range that
            // maximumValue() then reports.
            s.busy = !part->percent.has_value();
            s.readOnly = true;
        } else {
            s.readOnly = true;
        }
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        const AccessibleItem *part = item();
        if (!part)
            return nullptr;
        // The result travels as a void pointer, so it must already point at the right base class
        // part: with several bases, a plain this would be a different address from the one Qt
        // expects.
        if (type == QAccessible::ActionInterface && m_role == AccessibleItem::Role::button)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::ValueInterface && m_role == AccessibleItem::Role::progressBar)
            return static_cast<QAccessibleValueInterface *>(this);
        return nullptr;
    }

    // The press action is listed while the button is disabled too, as the
    // label is: a screen reader user hears the button exists; pressing it then
    // does nothing, as a click does nothing.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name != pressAction() || !m_window)
            return;
        // Run after the client's call is answered, from the event loop as a
        // click would be: the action may replace the content (and this part).
        QPointer<Window> window = m_window;
        // The lambda carries its own guarded pointer and not this, because this object may be
        // deleted before the queued call runs. With the window as context, Qt also drops the call
        // if the window is destroyed first.
        QMetaObject::invokeMethod(
            window.data(),
            [window] {
                if (window)
                    window->click();
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        if (name == pressAction())
            return {QStringLiteral("Space")};
        return {};
    }

    QVariant currentValue() const override
    {
        // With 40 percent known this gives 40 in a range of 0 to 100; with none known, 0 in a
        // range of 0 to 0.
        const AccessibleItem *part = item();
        return part && part->percent ? *part->percent : 0.0;
    }
    void setCurrentValue(const QVariant &) override {}
    // A busy bar reports the range 0 to 0, as an indeterminate QProgressBar does.
    QVariant maximumValue() const override
    {
        const AccessibleItem *part = item();
        return part && part->percent ? 100.0 : 0.0;
    }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    const AccessibleItem *item() const
    {
        // The role must match as well as the key: if a label takes over a progress bar's key, the
        // bar's old object finds nothing here and answers as gone, not with the label's data.
        const AccessibleItem *found = m_window ? findItem(m_window->content().accessible, m_key) : nullptr;
        return found && found->role == m_role ? found : nullptr;
    }

    QPointer<Window> m_window;
    QString m_key;
    AccessibleItem::Role m_role;
};

// The window itself: named by its title, its children the parts its content
// describes, in reading order.
class WindowInterface : public QAccessibleObject
{
public:
    explicit WindowInterface(Window *window) : QAccessibleObject(window) {}

    // The cast holds because windowFactory makes this interface only after a qobject_cast to
    // Window has succeeded.
    Window *toolkitWindow() const { return static_cast<Window *>(object()); }

    QWindow *window() const override { return toolkitWindow(); }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    int childCount() const override { return int(toolkitWindow()->content().accessible.size()); }
    QAccessibleInterface *child(int index) const override
    {
        const auto &items = toolkitWindow()->content().accessible;
        if (index < 0 || size_t(index) >= items.size())
            return nullptr;
        // A child's index is its position in the content's list, and asking for it makes the
        // part's object if there is none yet.
        return toolkitWindow()->accessibleParts().part(items[size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            // Comparing pointers works because part() returns the same object for a key and role
            // as long as it exists. The search makes objects for the parts it passes on the way.
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPointF local = toolkitWindow()->mapFromGlobal(QPoint(x, y));
        const auto &items = toolkitWindow()->content().accessible;
        // Searched from the end, so where boxes overlap the later item wins. The boxes are in
        // window coordinates, hence the mapping of the screen point above.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (it->box.contains(local))
                return toolkitWindow()->accessibleParts().part(*it);
        }
        return nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        const auto &items = toolkitWindow()->content().accessible;
        if (!toolkitWindow()->buttonHasFocus())
            return nullptr;
        for (const AccessibleItem &item : items) {
            if (item.role == AccessibleItem::Role::button)
                return toolkitWindow()->accessibleParts().part(item);
        }
        return nullptr;
    }

    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? toolkitWindow()->title() : QString(); }
    QRect rect() const override { return QRect(toolkitWindow()->mapToGlobal(QPoint(0, 0)), toolkitWindow()->size()); }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !toolkitWindow()->isVisible();
        s.active = toolkitWindow()->isActive();
        s.focusable = true;
        // An active window claims the focus only while the button does not have it, so the two
        // never report it together.
        s.focused = toolkitWindow()->isActive() && !toolkitWindow()->buttonHasFocus();
        return s;
    }
};

QAccessibleInterface *windowFactory(const QString &className, QObject *object)
{
    // Null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String(Window::staticMetaObject.className())) {
        if (auto *window = qobject_cast<Window *>(object))
            return new WindowInterface(window);
    }
    return nullptr;
}

// Takes a temporary so that callers can build the event in place; it lives until the call returns,
// which is as long as the pointer is used.
void send(QAccessibleEvent &&event)
{
    QAccessible::updateAccessibility(&event);
}

} // namespace

AccessibleParts::AccessibleParts(Window *window) : m_window(window) {}

AccessibleParts::~AccessibleParts()
{
    // The interfaces belong to Qt's cache once registered; without an
    // application the cache is gone with them already.
    if (!QCoreApplication::instance())
        return;
    for (const auto &[key, made] : m_made)
        QAccessible::deleteAccessibleInterface(made.id);
}

// Looks up without making anything: null when no object was made for the key, or when Qt no longer
// knows the id.
QAccessibleInterface *AccessibleParts::existing(const QString &key) const
{
    const auto found = m_made.find(key);
    return found == m_made.end() ? nullptr : QAccessible::accessibleInterface(found->second.id);
}

void AccessibleParts::forget(const QString &key)
{
    const auto found = m_made.find(key);
    if (found == m_made.end())
        return;
    // The id is copied first because erasing the entry invalidates found.
    const QAccessible::Id id = found->second.id;
    m_made.erase(found);
    if (QAccessible::accessibleInterface(id))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface *AccessibleParts::part(const AccessibleItem &item)
{
    const auto found = m_made.find(item.key);
    if (found != m_made.end() && found->second.role == item.role) {
        if (QAccessibleInterface *made = QAccessible::accessibleInterface(found->second.id))
            return made;
    }
    // Reached when the key is new, its role differs or Qt has dropped the object. An old object is
    // deleted before its entry is overwritten, since its id would otherwise be lost.
    forget(item.key);
    auto *made = new PartInterface(m_window, item.key, item.role);
    // Registering hands ownership to Qt's cache. Only the id is kept here, so an object Qt has
    // deleted is found missing by lookup and leaves no dangling pointer.
    m_made[item.key] = Made{QAccessible::registerAccessibleInterface(made), item.role};
    return made;
}

void AccessibleParts::contentChanged(const std::vector<AccessibleItem> &before, bool buttonWasEnabled,
                                     const std::vector<AccessibleItem> &after, bool buttonIsEnabled)
{
    // Governs the events only. The loop below forgets objects of departed parts even with no
    // client listening, so none outlives its part.
    const bool tell = QAccessible::isActive() && m_window;
    // Parts that went, or that stay under their key with another role: their
    // objects go, and only those a client has seen are announced as gone.
    for (const AccessibleItem &old : before) {
        const AccessibleItem *now = findItem(after, old.key);
        if (now && now->role == old.role)
            continue;
        // The event carries the interface, so it has to go out before forget() deletes the object.
        if (QAccessibleInterface *gone = existing(old.key); gone && tell)
            send(QAccessibleEvent(gone, QAccessible::ObjectDestroyed));
        forget(old.key);
    }
    if (!tell)
        return;
    // Runs after the removals, so a key that changed role has had its old object announced as
    // destroyed before part() makes the new one.
    for (const AccessibleItem &now : after) {
        QAccessibleInterface *iface = part(now);
        const AccessibleItem *old = findItem(before, now.key);
        if (!old || old->role != now.role) {
            send(QAccessibleEvent(iface, QAccessible::ObjectCreated));
            // A status line that appears is news as well: clients that speak
            // name changes of labels announce it.
            send(QAccessibleEvent(iface, QAccessible::NameChanged));
            continue;
        }
        if (old->name != now.name)
            send(QAccessibleEvent(iface, QAccessible::NameChanged));
        if (!now.describedBy.isEmpty()) {
            const AccessibleItem *was = findItem(before, old->describedBy);
            const AccessibleItem *is = findItem(after, now.describedBy);
            // Compares the texts, not the keys: a new text in the describing part is announced
            // here although this item itself is unchanged, and a switch to another part with the
            // same text is not.
            if ((was ? was->name : QString()) != (is ? is->name : QString()))
                send(QAccessibleEvent(iface, QAccessible::DescriptionChanged));
        }
        // Going from unknown to 40 sends the value 40 and then a busy change; going from 40 to
        // unknown sends 0 and a busy change.
        if (old->percent != now.percent)
            send(QAccessibleValueChangeEvent(iface, now.percent.value_or(0.0)));
        if (old->percent.has_value() != now.percent.has_value()) {
            QAccessible::State changed;
            // The set bit marks which state changed, not its new value; the client reads that from
            // state().
            changed.busy = true;
            send(QAccessibleStateChangeEvent(iface, changed));
        }
        if (now.role == AccessibleItem::Role::button && buttonWasEnabled != buttonIsEnabled) {
            QAccessible::State changed;
            changed.disabled = true;
            send(QAccessibleStateChangeEvent(iface, changed));
        }
    }
}

void AccessibleParts::buttonFocused()
{
    if (!QAccessible::isActive() || !m_window)
        return;
    for (const AccessibleItem &item : m_window->content().accessible) {
        if (item.role == AccessibleItem::Role::button) {
            send(QAccessibleEvent(part(item), QAccessible::Focus));
            return;
        }
    }
}

void AccessibleParts::installFactory()
{
    // A static local is initialised once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(windowFactory);
        return true;
    }();
    (void)installed;
}

} // namespace Toolkit
