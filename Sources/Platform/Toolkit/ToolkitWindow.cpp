#include "Platform/Toolkit/ToolkitWindow.h"

#include "Platform/Toolkit/Renderer.h"
#include "Platform/Toolkit/WaylandToplevel.h"

#include <QBackingStore>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Toolkit {

namespace {

// Painted under the picture, so that an area the picture leaves open (a
// missing background image) is dark rather than garbage.
const QColor kUnderlay(0x0d, 0x08, 0x18);

QRectF unite(const QRectF &a, const QRectF &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a.united(b);
}

bool sameShadow(const std::optional<Shadow> &a, const std::optional<Shadow> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->color == b->color && a->radius == b->radius && a->offset == b->offset);
}

bool sameLines(const std::vector<TextLine> &a, const std::vector<TextLine> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].rect != b[i].rect || a[i].runs.size() != b[i].runs.size())
            return false;
        for (size_t j = 0; j < a[i].runs.size(); ++j) {
            const TextRun &x = a[i].runs[j];
            const TextRun &y = b[i].runs[j];
            if (x.text != y.text || x.origin != y.origin || !(x.font == y.font))
                return false;
        }
    }
    return true;
}

// Everything a node draws with, its children left out.
bool sameOwn(const Node &a, const Node &b)
{
    // Images are compared by identity: the views hand out the same decoded
    // picture every frame, and a pixel comparison would cost a frame's worth.
    return a.kind == b.kind && a.name == b.name && a.box == b.box && sameShadow(a.shadow, b.shadow) && a.clips == b.clips
           && a.opacity == b.opacity && a.scale == b.scale && a.color == b.color && a.outline == b.outline
           && a.image.cacheKey() == b.image.cacheKey() && a.fit == b.fit && a.truncated == b.truncated
           && a.children.size() == b.children.size() && sameLines(a.lines, b.lines);
}

QRectF withShadow(QRectF area, const std::optional<Shadow> &shadow)
{
    if (!shadow || shadow->color.alpha() == 0)
        return area;
    // The renderer blurs with a margin of 1.5 radii (+2) around the silhouette.
    const qreal m = std::ceil(shadow->radius * 1.5) + 2;
    return unite(area, area.adjusted(-m, -m, m, m).translated(shadow->offset));
}

void collectDamage(const Node &before, const Node &after, QRectF &out)
{
    if (!sameOwn(before, after)) {
        out = unite(out, unite(Damage::paintedBounds(before), Damage::paintedBounds(after)));
        return;
    }
    if (before.kind != Node::Kind::layer)
        return;
    QRectF inner;
    for (size_t i = 0; i < before.children.size(); ++i)
        collectDamage(before.children[i], after.children[i], inner);
    if (inner.isEmpty())
        return;
    if (before.scale != 1 || before.opacity < 1 || before.shadow) {
        // A scaled, dimmed or shadowed group is composed as a whole.
        out = unite(out, unite(Damage::paintedBounds(before), Damage::paintedBounds(after)));
        return;
    }
    inner.translate(before.box.topLeft());
    if (before.clips)
        inner = inner.intersected(before.box);
    out = unite(out, inner);
}

} // namespace

// Pictures of drawing items that cast a shadow, kept while they stay the same.
// Blurring a shadow costs far more than everything else in a frame, and the
// items that carry one (texts, the button's face) rarely change while the
// indeterminate block moves underneath them.
class ShadowCache
{
public:
    // The tree with every unchanged shadowed item replaced by its picture,
    // aligned to device pixels so that the picture is copied, not resampled.
    Node substitute(const Node &root, qreal devicePixelRatio)
    {
        ++m_generation;
        Node out = walk(root, QPointF(0, 0), devicePixelRatio);
        // Forget pictures not used in this frame.
        std::erase_if(m_entries, [this](const Entry &entry) { return entry.usedIn != m_generation; });
        return out;
    }

private:
    struct Entry {
        Node node;
        QPointF origin;
        qreal dpr = 1;
        QRectF area; // window coordinates, on device pixels
        QImage picture;
        quint64 usedIn = 0;
    };

    Node walk(const Node &node, QPointF origin, qreal dpr)
    {
        if (node.kind == Node::Kind::layer) {
            // Scaled or dimmed groups are composed as a whole by the renderer.
            if (node.scale != 1 || node.opacity < 1 || node.shadow)
                return node;
            Node copy = node;
            const QPointF inner = origin + node.box.topLeft();
            for (Node &child : copy.children)
                child = walk(child, inner, dpr);
            return copy;
        }
        if (!node.shadow || node.shadow->color.alpha() == 0)
            return node;
        const Entry &entry = lookup(node, origin, dpr);
        if (entry.picture.isNull())
            return node;
        return Node::picture(node.name, entry.area.translated(-origin), entry.picture, ImageFit::stretch);
    }

    const Entry &lookup(const Node &node, QPointF origin, qreal dpr)
    {
        for (Entry &entry : m_entries) {
            if (entry.origin == origin && entry.dpr == dpr && sameOwn(entry.node, node)) {
                entry.usedIn = m_generation;
                return entry;
            }
        }
        Entry entry;
        entry.node = node;
        entry.origin = origin;
        entry.dpr = dpr;
        entry.usedIn = m_generation;
        const QRectF area = Damage::paintedBounds(node).translated(origin);
        const QRectF pixels(QPointF(std::floor(area.left() * dpr), std::floor(area.top() * dpr)),
                            QPointF(std::ceil(area.right() * dpr), std::ceil(area.bottom() * dpr)));
        entry.area = QRectF(pixels.topLeft() / dpr, pixels.size() / dpr);
        // The item drawn where it stands, seen through the aligned area.
        Node placed = Node::layer(QString(), QRectF(origin - entry.area.topLeft(), QSizeF(0, 0)), {node});
        entry.picture = Renderer::render(placed, entry.area.size(), dpr);
        m_entries.push_back(std::move(entry));
        return m_entries.back();
    }

    std::vector<Entry> m_entries;
    quint64 m_generation = 0;
};

namespace Damage {

QRectF paintedBounds(const Node &node)
{
    QRectF area;
    switch (node.kind) {
    case Node::Kind::layer:
        area = node.box;
        if (!node.clips) {
            for (const Node &child : node.children)
                area = unite(area, paintedBounds(child).translated(node.box.topLeft()));
        }
        if (node.scale > 1) {
            const QPointF c = node.box.center();
            area = QRectF(c + (area.topLeft() - c) * node.scale, area.size() * node.scale);
        }
        break;
    case Node::Kind::text:
        area = node.box;
        for (const TextLine &line : node.lines)
            area = unite(area, line.rect.translated(node.box.topLeft()));
        // Italic and kerned glyphs reach past their advance boxes.
        area.adjust(-8, -4, 8, 4);
        break;
    case Node::Kind::outline: area = node.outline.boundingRect(); break;
    case Node::Kind::rect:
    case Node::Kind::image: area = node.box; break;
    }
    // Antialiased edges touch the pixel beyond.
    return withShadow(area, node.shadow).adjusted(-2, -2, 2, 2);
}

QRectF between(const Node &before, const Node &after)
{
    QRectF out;
    collectDamage(before, after, out);
    return out;
}

Node prunedTo(const Node &node, const QRectF &area)
{
    if (node.kind != Node::Kind::layer || node.scale != 1 || node.opacity < 1)
        return node;
    Node copy = node;
    copy.children.clear();
    const QRectF inner = area.translated(-node.box.topLeft());
    for (const Node &child : node.children) {
        if (child.kind == Node::Kind::layer)
            copy.children.push_back(prunedTo(child, inner));
        else if (paintedBounds(child).intersects(inner))
            copy.children.push_back(child);
    }
    return copy;
}

} // namespace Damage

Window::Window(QSize fixedSize, QWindow *parent)
    : QWindow(parent), m_store(std::make_unique<QBackingStore>(this)), m_shadows(std::make_unique<ShadowCache>()),
      m_hover(0, 0.12), m_press(0, 0.12)
{
    setSurfaceType(QSurface::RasterSurface);
    // A title bar with the window menu, minimize and close: everything a
    // fixed-size window can do. Qt writes these into the Motif hints.
    setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
             | Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes: window managers offer no resizing.
    setMinimumSize(fixedSize);
    setMaximumSize(fixedSize);
    resize(fixedSize);
    // Where the title bar is Qt's own (Wayland without server-side
    // decorations) it has a maximize button all the same; its request is
    // withdrawn before the compositor answers, and the window stays as it was.
    connect(this, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMaximized && WaylandToplevel::withdrawMaximize(this))
            setWindowStates(windowStates() & ~Qt::WindowMaximized);
    });
    m_steady.start();
    AccessibleParts::installFactory();
}

Window::~Window() = default;

double Window::now() const
{
    return double(m_steady.nsecsElapsed()) / 1e9;
}

double Window::animationTime() const
{
    return m_animationClock ? m_animationClock() : now();
}

void Window::setAnimationClock(std::function<double()> clock)
{
    m_animationClock = std::move(clock);
    // The eases started on the old clock; they end where they were heading.
    m_hover.reset(m_hover.target());
    m_press.reset(m_press.target());
    scheduleFrame();
}

void Window::setContent(WindowContent content)
{
    const bool hadButton = m_content.buttonShape.has_value();
    const bool wasEnabled = m_content.buttonEnabled;
    const bool hadFocus = buttonHasFocus();
    std::vector<AccessibleItem> before = std::move(m_content.accessible);
    m_content = std::move(content);
    if (!m_content.buttonShape || !m_content.buttonEnabled)
        m_spaceDown = false;
    if (!m_content.buttonShape || !hadButton) {
        // A button that appears anew starts without hover or press.
        m_hovered = m_pressed = m_tracking = false;
        m_hover.reset(0);
        m_press.reset(0);
    } else if (!m_content.buttonEnabled) {
        m_tracking = false;
        setPressed(false);
    }
    // A new content is painted whole; only frames of one content are diffed.
    m_lastFrame.reset();
    requestFrame();
    accessibleParts().contentChanged(before, wasEnabled, m_content.accessible, m_content.buttonEnabled);
    // The focus stays with the button while it is away (a check after
    // RETRY) and returns with it: a screen reader hears where it landed.
    if (buttonHasFocus() && !hadFocus)
        accessibleParts().buttonFocused();
}

AccessibleParts &Window::accessibleParts()
{
    if (!m_accessible)
        m_accessible = std::make_unique<AccessibleParts>(this);
    return *m_accessible;
}

QAccessibleInterface *Window::accessibleRoot() const
{
    return QAccessible::queryAccessibleInterface(const_cast<Window *>(this));
}

bool Window::buttonHasFocus() const
{
    return m_buttonFocused && m_content.buttonShape && m_content.buttonEnabled;
}

void Window::click()
{
    if (!m_content.buttonShape || !m_content.buttonEnabled || !m_content.buttonAction)
        return;
    const std::function<void()> action = m_content.buttonAction; // may replace m_content
    action();
}

void Window::setFocusVisible(bool visible)
{
    if (visible == m_focusVisible)
        return;
    m_focusVisible = visible;
    // The ring is part of the picture: a frame draws or removes it.
    requestFrame();
}

void Window::centreOnScreen()
{
    const QScreen *target = screen();
    if (!target)
        return;
    const QRect available = target->availableGeometry();
    setPosition(available.x() + (available.width() - width()) / 2, available.y() + (available.height() - height()) / 2);
}

void Window::bringToFront()
{
    // Platforms without a stacking order (offscreen) complain about raise();
    // a window being mapped does not need it.
    if (!isVisible() || windowState() & Qt::WindowMinimized)
        showNormal();
    else
        raise();
    // Qt's Wayland client hands the compositor the token it finds in
    // XDG_ACTIVATION_TOKEN when asked to activate a window (and takes it out
    // of the environment); it is there only for that moment, so that no
    // stale token reaches the game or a later activation.
    const QString token = std::exchange(m_activationToken, QString());
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland && !token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toLatin1());
    requestActivate();
    if (wayland)
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

void Window::setActivationToken(const QString &token)
{
    m_activationToken = token;
}

ButtonState Window::buttonState() const
{
    const double t = animationTime();
    return ButtonState{m_hovered, m_pressed, m_hover.value(t), m_press.value(t), m_focusVisible && buttonHasFocus()};
}

bool Window::isRequestingFrames() const
{
    return m_frameRequested;
}

bool Window::needsFrames() const
{
    const double t = animationTime();
    return m_content.animated || m_hover.isAnimating(t) || m_press.isAnimating(t);
}

void Window::requestFrame()
{
    // Qt drops a request made before the platform window exists; the first
    // expose paints then anyway.
    if (m_frameRequested || !handle())
        return;
    m_frameRequested = true;
    // Frames follow the screen's refresh rate. Some platforms answer a
    // request after a fixed few milliseconds (xcb: 5 ms, 200 frames a second),
    // so a request made early in a frame's slot waits for the slot's end.
    const qreal rate = screen() ? screen()->refreshRate() : 60;
    const double interval = 1.0 / std::clamp<qreal>(rate, 24, 240);
    const double early = interval - (now() - m_lastPaintTime) - 0.004;
    if (early > 0.001)
        QTimer::singleShot(int(early * 1000), Qt::PreciseTimer, this, [this] { requestUpdate(); });
    else
        requestUpdate();
}

void Window::scheduleFrame()
{
    if (needsFrames())
        requestFrame();
}

bool Window::insideButton(QPointF point) const
{
    return m_content.buttonShape && m_content.buttonShape->containsPoint(point, Qt::OddEvenFill);
}

void Window::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_hover.setTarget(hovered ? 1 : 0, animationTime());
    scheduleFrame();
}

void Window::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    m_press.setTarget(pressed ? 1 : 0, animationTime());
    scheduleFrame();
}

bool Window::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::UpdateRequest:
        m_frameRequested = false;
        paintFrame(false);
        return true;
    case QEvent::Leave:
        setHovered(false);
        if (m_tracking)
            setPressed(false);
        break;
    case QEvent::FocusIn:
        // The window came to the front: a screen reader is told where the
        // focus is in it, as it is when a widget's window is activated.
        if (buttonHasFocus())
            accessibleParts().buttonFocused();
        break;
    default: break;
    }
    return QWindow::event(event);
}

void Window::exposeEvent(QExposeEvent *)
{
    if (!isExposed())
        return;
    paintFrame(true);
    if (!m_shown) {
        m_shown = true;
        emit contentShown();
    }
}

void Window::resizeEvent(QResizeEvent *event)
{
    m_store->resize(event->size());
    m_lastFrame.reset();
}

void Window::mouseMoveEvent(QMouseEvent *event)
{
    const bool inside = insideButton(event->position());
    setHovered(inside);
    if (m_tracking)
        setPressed(inside);
}

void Window::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A click ends keyboard use: the ring goes until the next key.
    setFocusVisible(false);
    const bool inside = insideButton(event->position());
    setHovered(inside);
    if (inside && m_content.buttonEnabled) {
        m_buttonFocused = true;
        m_tracking = true;
        setPressed(true);
    }
}

void Window::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_tracking)
        return;
    m_tracking = false;
    setPressed(false);
    // A click counts when the button is released where it went down: inside.
    if (insideButton(event->position()))
        click();
}

void Window::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Quit)) {
        event->accept();
        emit quitRequested();
        return;
    }
    if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        // The button is the one thing that takes focus: Tab and Shift+Tab
        // both land on it, and show where the focus is.
        event->accept();
        if (!m_content.buttonShape || !m_content.buttonEnabled)
            return;
        const bool had = buttonHasFocus();
        m_buttonFocused = true;
        setFocusVisible(true);
        if (!had)
            accessibleParts().buttonFocused();
        return;
    }
    if (event->key() == Qt::Key_Space) {
        // Space presses the focused button as the pointer does: down on the
        // key, the action when it comes up.
        event->accept();
        setFocusVisible(true);
        if (event->isAutoRepeat() || !buttonHasFocus())
            return;
        m_spaceDown = true;
        setPressed(true);
        return;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QWindow::keyPressEvent(event);
        return;
    }
    event->accept();
    // One action per key press: a held key's repeats do nothing.
    if (event->isAutoRepeat() || !m_content.buttonShape || !m_content.buttonEnabled || !m_content.buttonAction)
        return;
    const std::function<void()> action = m_content.buttonAction;
    action();
}

void Window::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space) {
        QWindow::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (event->isAutoRepeat() || !m_spaceDown)
        return;
    m_spaceDown = false;
    if (!m_tracking)
        setPressed(false);
    click();
}

void Window::paintFrame(bool whole)
{
    // Hidden or minimised: no frames until the next expose paints in full.
    if (!isExposed() || !m_content.draw)
        return;
    FrameState state;
    state.button = buttonState();
    state.clock = referenceClock();
    Node frame = m_shadows->substitute(m_content.draw(state), devicePixelRatio());

    const QRect all(QPoint(0, 0), size());
    QRect dirty = all;
    if (!whole && m_lastFrame)
        dirty = Damage::between(*m_lastFrame, frame).toAlignedRect().intersected(all);
    if (!dirty.isEmpty()) {
        const bool partial = dirty != all;
        m_store->beginPaint(QRegion(dirty));
        QPainter painter(m_store->paintDevice());
        painter.setClipRect(dirty);
        painter.fillRect(dirty, kUnderlay);
        Renderer::paint(painter, partial ? Damage::prunedTo(frame, dirty) : frame);
        painter.end();
        m_store->endPaint();
        m_store->flush(QRegion(dirty));
        ++m_framesPainted;
        m_lastPaintTime = now();
    }
    m_lastFrame = std::move(frame);
    scheduleFrame();
}

} // namespace Toolkit
