#pragma once

#include "Platform/Toolkit/Accessibility.h"
#include "Platform/Toolkit/Animation.h"
#include "Platform/Toolkit/ButtonState.h"
#include "Platform/Toolkit/DisplayList.h"

#include <QElapsedTimer>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QWindow>

#include <functional>
#include <memory>
#include <optional>

class QBackingStore;

namespace Toolkit {

class ShadowCache;

// What the content is given to draw one frame.
struct FrameState {
    ButtonState button;
    double clock = 0; // referenceClock() when the frame is drawn
};

// Everything the window shows and reacts to. A plain value the owner replaces
// whenever what it shows changes.
struct WindowContent {
    // The picture for one frame, in window coordinates.
    std::function<Node(const FrameState &)> draw;
    // The default push button's outline in window coordinates: pointer and
    // clicks count only inside it. Absent while no button is shown.
    std::optional<QPolygonF> buttonShape;
    // A disabled button ignores clicks and the Return key.
    bool buttonEnabled = false;
    std::function<void()> buttonAction;
    // The picture moves with the clock: redraw on every display frame.
    bool animated = false;
    // The parts of the picture as assistive technology is told about them,
    // in reading order; the button's item (role button) takes its enabled
    // state and its action from the fields above.
    std::vector<AccessibleItem> accessible;
};

// A fixed-size window that plays a display list into its backing store.
//
// It owns what the views leave to the toolkit: hover tracking limited to the
// button's outline, the pressed state, ease-out animations of both, the
// Return key as the default action, the keyboard focus (Tab gives it to the
// button, Space presses the focused button), the per-frame clock, and the
// accessible objects a screen reader reads (Accessibility.h). Frames are asked
// for (QWindow::requestUpdate) only while the content is animated or an
// ease-out runs, so a still picture costs nothing between events; an animated
// frame repaints only the areas whose drawing changed since the last one.
//
// Its size is fixed, and it tells window managers so twice: minimum and
// maximum size agree, and its Motif hints offer no maximize (some window
// managers, Openbox among them, still draw a maximize button that does
// nothing when they see only the sizes). On Wayland, where the compositor
// leaves the decoration to the client and Qt draws a title bar with a
// maximize button regardless, a click on that button is taken back before
// the compositor answers it (WaylandToplevel.h).
//
// Main thread only. The button's action runs on the main thread, from the
// input event, after the window has updated its own state (so the action may
// replace the content).
class Window : public QWindow
{
    Q_OBJECT
public:
    explicit Window(QSize fixedSize, QWindow *parent = nullptr);
    ~Window() override;

    void setContent(WindowContent content);
    // Places the window in the middle of its screen's available area.
    void centreOnScreen();
    // Shows the window if hidden or minimised (a window that is mapped anew
    // comes up on top), raises it if it was already shown, and asks for focus.
    void bringToFront();
    // The desktop's permission (an XDG activation token) for the next
    // bringToFront() to take the focus. Wayland compositors that offer
    // activation let a window come forward only with one; elsewhere it is
    // not needed and is dropped.
    void setActivationToken(const QString &token);

    // For tests and benchmarks: what the button shows now, whether frames are
    // being requested, and how many frames were painted so far.
    ButtonState buttonState() const;
    bool isRequestingFrames() const;
    const WindowContent &content() const { return m_content; }
    // The button is shown, enabled and holds the keyboard focus.
    bool buttonHasFocus() const;
    // For tests: the steady seconds that hover and press ease by, in place of
    // the window's own timer, so that a test chooses the instants it looks at
    // however slowly the machine runs; an empty function gives the timer back.
    // Frames are still paced by the real time.
    void setAnimationClock(std::function<double()> clock);

    // What a click on the button does: runs its action when the button is
    // shown and enabled, nothing otherwise.
    void click();

    // The accessible objects of the content's parts (made on first use).
    AccessibleParts &accessibleParts();
    // The window's own accessible object: the application's accessible
    // object lists a top-level window only through it.
    QAccessibleInterface *accessibleRoot() const override;
    qint64 framesPainted() const { return m_framesPainted; }
    // The picture the window holds, as last painted (shadowed items replaced
    // by their cached pictures); absent until the first frame of a content.
    const std::optional<Node> &lastFrame() const { return m_lastFrame; }

signals:
    // The content came on screen for the first time.
    void contentShown();
    // The platform's quit key sequence (Ctrl+Q) was pressed in the window.
    void quitRequested();

protected:
    bool event(QEvent *event) override;
    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    double now() const;
    double animationTime() const;
    bool insideButton(QPointF point) const;
    void setHovered(bool hovered);
    void setPressed(bool pressed);
    void resetButton();
    void setFocusVisible(bool visible);
    void paintFrame(bool whole);
    void requestFrame();
    void scheduleFrame();
    bool needsFrames() const;

    std::unique_ptr<QBackingStore> m_store;
    std::unique_ptr<ShadowCache> m_shadows;
    WindowContent m_content;
    QElapsedTimer m_steady;
    std::function<double()> m_animationClock; // a test's, when set
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_tracking = false; // the left button went down inside the button
    // The button is the one thing that takes the focus, and holds it from
    // the start: a screen reader lands on it when the window opens, and
    // Space presses it without a Tab first. The ring shows only once the
    // keyboard is used.
    bool m_buttonFocused = true;
    bool m_focusVisible = false; // the keyboard was used since the last click
    bool m_spaceDown = false;    // Space went down on the focused button
    std::unique_ptr<AccessibleParts> m_accessible;
    EaseOutValue m_hover;
    EaseOutValue m_press;
    std::optional<Node> m_lastFrame; // what the backing store holds
    QString m_activationToken;
    bool m_frameRequested = false;
    bool m_shown = false;
    qint64 m_framesPainted = 0;
    double m_lastPaintTime = -1;
};

namespace Damage {

// The areas, in the coordinates of the trees' parent, where `before` and
// `after` paint differently (shadows, scaling and antialiasing included).
// An empty result means the two paint the same.
QRectF between(const Node &before, const Node &after);

// The area a node may touch when painted, in its parent's coordinates.
QRectF paintedBounds(const Node &node);

// A copy of the tree without the drawing items whose painted area misses
// `area` (parent coordinates); layers are kept with their settings.
Node prunedTo(const Node &node, const QRectF &area);

} // namespace Damage

} // namespace Toolkit
