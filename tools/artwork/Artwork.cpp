// Paints the launcher's artwork: the night scene behind everything, the hero
// on the right, the game's logo and the desktop icon. Deterministic: the same
// program always paints the same pixels (fixed random seed).
//
//   quorbel-artwork <fonts dir> <images dir> <icons dir>

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace {

// The alpha argument replaces whatever alpha the text gives, so "#d65bff" with 0.55 comes out at
// about 140 of 255. Left out, it makes the colour opaque.
QColor hex(const char *text, qreal alpha = 1)
{
    QColor colour = QColor::fromString(QLatin1String(text));
    colour.setAlphaF(float(alpha));
    return colour;
}

// A soft glow: the shape's silhouette blurred and tinted, drawn under it.
QImage blurred(const QImage &source, int radius)
{
    // Premultiplied pixels let the four channels be averaged separately: a transparent neighbour
    // counts as nothing instead of bleeding its colour in, and no channel can end up above its
    // alpha. The caller's image stays as it was, because the first non-const scanLine call
    // detaches this copy.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    // Three box blurs in a row come close to a Gaussian. Each pass does the rows and then the
    // columns, and can carry colour up to radius pixels further, so a radius of 28 reaches at most
    // 84 pixels from the shape.
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
            // The row is overwritten from left to right while the window still needs its old
            // values up to radius pixels behind x, so the sums read from a copy.
            std::vector<QRgb> copy(row, row + w);
            int r = 0, g = 0, b = 0, a = 0;
            // Fills the window for x = 0. Positions outside the row repeat the edge pixel, so the
            // divisor can stay 2 * radius + 1 right up to the border.
            for (int i = -radius; i <= radius; ++i) {
                const QRgb p = copy[std::clamp(i, 0, w - 1)];
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
                a += qAlpha(p);
            }
            const int n = 2 * radius + 1;
            for (int x = 0; x < w; ++x) {
                // At this point the sums cover x - radius to x + radius. After the write, the
                // pixel entering on the right is added and the one leaving on the left is dropped,
                // which keeps the cost per pixel the same for every radius. With radius 2 at x =
                // 10, the sums hold 8 to 12, then gain 13 and lose 8.
                row[x] = qRgba(r / n, g / n, b / n, a / n);
                const QRgb add = copy[std::min(x + radius + 1, w - 1)];
                const QRgb sub = copy[std::max(x - radius, 0)];
                r += qRed(add) - qRed(sub);
                g += qGreen(add) - qGreen(sub);
                b += qBlue(add) - qBlue(sub);
                a += qAlpha(add) - qAlpha(sub);
            }
        }
        for (int x = 0; x < w; ++x) {
            // The same sliding window down each column, working on the rows just blurred. The
            // column is copied out first for the same reason as the row.
            std::vector<QRgb> copy(h);
            for (int y = 0; y < h; ++y)
                copy[y] = reinterpret_cast<QRgb *>(image.scanLine(y))[x];
            int r = 0, g = 0, b = 0, a = 0;
            for (int i = -radius; i <= radius; ++i) {
                const QRgb p = copy[std::clamp(i, 0, h - 1)];
                r += qRed(p);
                g += qGreen(p);
                b += qBlue(p);
                a += qAlpha(p);
            }
            const int n = 2 * radius + 1;
            for (int y = 0; y < h; ++y) {
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(r / n, g / n, b / n, a / n);
                const QRgb add = copy[std::min(y + radius + 1, h - 1)];
                const QRgb sub = copy[std::max(y - radius, 0)];
                r += qRed(add) - qRed(sub);
                g += qGreen(add) - qGreen(sub);
                b += qBlue(add) - qBlue(sub);
                a += qAlpha(add) - qAlpha(sub);
            }
        }
    }
    return image;
}

// Draws the path alone on a transparent layer, blurs that and adds it to what p has painted so
// far. A strokeWidth above 0 makes the outline glow instead of the filled shape. Callers paint the
// shape itself afterwards, since the added light would otherwise brighten it too. Every call blurs
// a whole canvas-sized layer, so the cost depends on the canvas and hardly on the shape.
void glowPath(QPainter &p, QSize canvas, const QPainterPath &path, const QColor &colour, int radius, qreal strokeWidth = 0)
{
    // The layer is in device pixels, so canvas has to be the size of the image p paints on.
    QImage layer(canvas, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the layer is read for blurring.
        QPainter g(&layer);
        g.setRenderHint(QPainter::Antialiasing);
        // Taking over p's transform puts the glow where the shape will land, even under a
        // rotation. The stroke width follows that transform, but the blur radius is always in
        // device pixels.
        g.setTransform(p.transform());
        if (strokeWidth > 0)
            g.strokePath(path, QPen(colour, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        else
            g.fillPath(path, colour);
    }
    p.save();
    // The layer already holds transformed coordinates, so p's transform must not be applied a
    // second time. Plus adds the light to the pixels beneath, and the restore brings back the
    // caller's transform and composition mode.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.drawImage(0, 0, blurred(layer, radius));
    p.restore();
}

// Builds a closed silhouette from x = 0 to the right edge, filled down to bottom. The ridge takes
// its shape from the seed, so the same arguments give the same mountains. Adding, removing or
// reordering a random draw changes everything after it.
QPainterPath mountains(qreal width, qreal base, qreal amplitude, qreal step, quint32 seed, qreal bottom)
{
    QRandomGenerator random(seed);
    QPainterPath path;
    path.moveTo(0, bottom);
    qreal y = base - random.bounded(amplitude);
    path.lineTo(0, y);
    // Runs one step beyond the width so that the last peak and valley lie past the right edge. The
    // closing line back to the bottom corner then slants outside the picture.
    for (qreal x = 0; x < width + step; x += step) {
        // y grows downwards. A peak rises 0.35 to 1 amplitude above the base and a valley at most
        // 0.3, so peaks always stand above valleys. For base 470 and amplitude 120, peaks fall at
        // y 350 to 428 and valleys at 434 to 470.
        const qreal peak = base - amplitude * (0.35 + 0.65 * random.generateDouble());
        const qreal valley = base - amplitude * 0.3 * random.generateDouble();
        path.lineTo(x + step * 0.45, peak);
        // The valley lies 0.75 to 0.95 of a step along, after this peak at 0.45 and before the
        // next one at 1.45, so the ridge never folds back on itself.
        path.lineTo(x + step * (0.75 + 0.2 * random.generateDouble()), valley);
    }
    path.lineTo(width, bottom);
    path.closeSubpath();
    return path;
}

// ---- background: a violet night over crystal mountains -------------------

QImage paintBackground()
{
    const QSize size(1280, 720);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 720);
    sky.setColorAt(0.0, hex("#12052b"));
    sky.setColorAt(0.35, hex("#2a0d5e"));
    sky.setColorAt(0.62, hex("#4a1794"));
    sky.setColorAt(0.78, hex("#23094a"));
    sky.setColorAt(1.0, hex("#0a0316"));
    // The image has not been cleared, so this fill also sets every pixel for the first time. It
    // has to stay first and its stops opaque. Everything after it is painted from back to front.
    p.fillRect(image.rect(), sky);

    // The glow of a rising planet behind the hero's side.
    QRadialGradient aura(QPointF(760, 470), 620);
    aura.setColorAt(0.0, hex("#d65bff", 0.55));
    aura.setColorAt(0.35, hex("#8a2be2", 0.25));
    aura.setColorAt(1.0, hex("#000000", 0));
    p.fillRect(image.rect(), aura);

    // Stars, denser high up.
    QRandomGenerator random(20261216);
    // The exponent 1.6 pulls stars towards the top: a draw of 0.5 gives y = 172 of 520, so half of
    // them lie above that. Cubing keeps most radii near 0.4. Only draws above about 0.9 pass 1.7
    // and get the cross of rays, roughly one star in ten.
    for (int i = 0; i < 420; ++i) {
        const qreal x = random.bounded(1280.0);
        const qreal y = std::pow(random.generateDouble(), 1.6) * 520;
        const qreal r = 0.4 + std::pow(random.generateDouble(), 3) * 1.8;
        // Reset for every star, because a bright one leaves its ray pen set and the next disc
        // would be outlined with it.
        p.setPen(Qt::NoPen);
        p.setBrush(hex(random.bounded(4) == 0 ? "#ffd6ff" : "#e9e2ff", 0.35 + 0.6 * random.generateDouble()));
        p.drawEllipse(QPointF(x, y), r, r);
        if (r > 1.7) {
            p.setPen(QPen(hex("#f3e8ff", 0.5), 0.8));
            p.drawLine(QPointF(x - 5 * r, y), QPointF(x + 5 * r, y));
            p.drawLine(QPointF(x, y - 5 * r), QPointF(x, y + 5 * r));
        }
    }

    // The planet with its ring, half risen over the far range.
    const QPointF planet(600, 365);
    QPainterPath ringBack;
    ringBack.addEllipse(planet, 230, 46);
    // Moving the planet's centre to the origin, rotating and moving back tilts the ring around the
    // planet. The ring is drawn in two halves with the same tilt: this one before the planet, so
    // the disc hides its middle, the other after it, so it passes in front.
    p.save();
    p.translate(planet);
    p.rotate(-14);
    p.translate(-planet);
    p.setPen(QPen(hex("#f0b7ff", 0.35), 5));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0 with
    // a span of 180 * 16 is the upper half.
    p.drawArc(QRectF(planet.x() - 230, planet.y() - 46, 460, 92), 0, 180 * 16);
    p.restore();
    QRadialGradient body(planet + QPointF(-50, -60), 190);
    body.setColorAt(0.0, hex("#ffd9ff"));
    body.setColorAt(0.25, hex("#e28bff"));
    body.setColorAt(0.6, hex("#8d3fdc"));
    body.setColorAt(1.0, hex("#3a1474"));
    QPainterPath planetPath;
    planetPath.addEllipse(planet, 140, 140);
    // The glow goes in before the disc, which then covers its bright centre and leaves a halo
    // around the edge.
    glowPath(p, size, planetPath, hex("#c86bff", 0.8), 28);
    p.fillPath(planetPath, body);
    // Bands across the planet.
    p.save();
    // The bands are 320 wide and the shading is a 300-unit square, both larger than the disc of
    // diameter 280. The clip cuts them to it and ends with the restore.
    p.setClipPath(planetPath);
    for (int i = 0; i < 7; ++i) {
        const qreal y = planet.y() - 120 + i * 38;
        p.setPen(QPen(hex(i % 2 ? "#ffffff" : "#5a1fa8", 0.10), 14 + i * 2));
        p.drawLine(QPointF(planet.x() - 160, y + 20), QPointF(planet.x() + 160, y - 20));
    }
    QRadialGradient shade(planet + QPointF(90, 80), 200);
    shade.setColorAt(0.0, hex("#12052b", 0.0));
    shade.setColorAt(0.4, hex("#12052b", 0.0));
    shade.setColorAt(1.0, hex("#12052b", 0.75));
    p.fillRect(QRectF(planet - QPointF(150, 150), QSizeF(300, 300)), shade);
    p.restore();
    p.save();
    p.translate(planet);
    p.rotate(-14);
    p.translate(-planet);
    QLinearGradient ringShine(planet.x() - 230, 0, planet.x() + 230, 0);
    ringShine.setColorAt(0.0, hex("#f0b7ff", 0.2));
    ringShine.setColorAt(0.5, hex("#ffffff", 0.85));
    ringShine.setColorAt(1.0, hex("#f0b7ff", 0.2));
    p.setPen(QPen(QBrush(ringShine), 6));
    // Starts at 180 degrees, which gives the lower half. Box and tilt must match the back half, or
    // the two arcs no longer meet at the sides.
    p.drawArc(QRectF(planet.x() - 230, planet.y() - 46, 460, 92), 180 * 16, 180 * 16);
    p.restore();

    // Light beams fanning up from the horizon.
    for (int i = 0; i < 6; ++i) {
        QPainterPath beam;
        const qreal x = 180 + i * 190;
        // The feet at y = 520 never show: the farthest range, painted next, is solid from y = 470
        // down at every x. Each beam widens from 28 units here to 80 at the top, where it has
        // faded out.
        beam.moveTo(x - 14, 520);
        beam.lineTo(x + 14, 520);
        beam.lineTo(x + 120 + i * 10, 0);
        beam.lineTo(x + 40 + i * 10, 0);
        beam.closeSubpath();
        QLinearGradient fade(0, 520, 0, 0);
        fade.setColorAt(0, hex("#e7a6ff", 0.12));
        fade.setColorAt(1, hex("#e7a6ff", 0.0));
        p.fillPath(beam, fade);
    }

    // Three ranges, far to near, fading into violet haze.
    struct Range {
        // Ridge points lie between base - amplitude and base, so base is the lowest y the skyline
        // reaches. Below it the range covers everything painted earlier.
        qreal base, amplitude, step;
        quint32 seed;
        const char *top, *bottom;
        // Strength of the light along the ridge. It is halved when drawn, so 0.35 becomes an alpha
        // of 0.175.
        qreal rim;
    };
    // The order matters: each range is filled opaquely down to the bottom of the picture, so a far
    // one painted after a near one would hide it.
    const Range ranges[] = {
        {470, 120, 120, 7, "#5b23a8", "#3a1370", 0.35},
        {530, 110, 150, 11, "#36106e", "#1e0842", 0.45},
        {610, 120, 190, 23, "#1b0638", "#0a0316", 0.6},
    };
    for (const Range &range : ranges) {
        const QPainterPath ridge = mountains(1280, range.base, range.amplitude, range.step, range.seed, 720);
        QLinearGradient fill(0, range.base - range.amplitude, 0, 720);
        fill.setColorAt(0, hex(range.top));
        fill.setColorAt(1, hex(range.bottom));
        p.fillPath(ridge, fill);
        p.strokePath(ridge, QPen(hex("#e59bff", range.rim * 0.5), 1.5));
        // Haze at the feet of the range.
        QLinearGradient haze(0, range.base - 20, 0, range.base + 80);
        // The haze is clear at both ends of its 100-unit band and strongest in the middle, so it
        // shows no edge. Being painted after its own range and before the next, it veils the feet
        // of one and stays behind the other.
        haze.setColorAt(0, hex("#b45cff", 0.0));
        haze.setColorAt(0.5, hex("#b45cff", 0.10));
        haze.setColorAt(1, hex("#b45cff", 0.0));
        p.fillRect(QRectF(0, range.base - 20, 1280, 100), haze);
    }

    // Crystal spires on the near range, catching the planet's light.
    QRandomGenerator crystals(77);
    for (int i = 0; i < 14; ++i) {
        // Spires stand 92 units apart with up to 40 of jitter, so they keep their order from left
        // to right. Their feet fall at y 640 to 680, below the near range's base of 610, and so
        // always rest on solid ground. The four draws must keep their order to keep the same
        // crystals.
        const qreal x = 40 + i * 92 + crystals.bounded(40.0);
        const qreal h = 50 + crystals.bounded(110.0);
        const qreal w = 12 + crystals.bounded(16.0);
        const qreal base = 640 + crystals.bounded(40.0);
        QPainterPath spire;
        spire.moveTo(x - w, base);
        spire.lineTo(x - w * 0.6, base - h * 0.7);
        spire.lineTo(x + w * 0.1, base - h);
        spire.lineTo(x + w, base - h * 0.6);
        spire.lineTo(x + w * 0.9, base);
        spire.closeSubpath();
        QLinearGradient glint(x - w, base - h, x + w, base);
        glint.setColorAt(0, hex("#f4c8ff", 0.9));
        glint.setColorAt(0.4, hex("#9a48e8", 0.85));
        glint.setColorAt(1, hex("#2a0b58", 0.95));
        glowPath(p, size, spire, hex("#c873ff", 0.45), 10);
        p.fillPath(spire, glint);
        p.strokePath(spire, QPen(hex("#ffe2ff", 0.35), 1));
    }

    // Ground mist and a dark floor under the buttons.
    QLinearGradient floor(0, 600, 0, 720);
    // Starts fully clear at y = 600, so the top of the rectangle leaves no visible line.
    floor.setColorAt(0, hex("#0a0316", 0.0));
    floor.setColorAt(0.6, hex("#0a0316", 0.75));
    floor.setColorAt(1, hex("#06020d", 0.95));
    p.fillRect(QRectF(0, 600, 1280, 120), floor);

    // Painted last so that it darkens every layer alike. It is clear out to 0.55 * 820 = 451 units
    // from its centre; the top corners, 744 away, get an alpha of about 0.48.
    QRadialGradient vignette(QPointF(640, 380), 820);
    vignette.setColorAt(0.55, hex("#000000", 0.0));
    vignette.setColorAt(1.0, hex("#000000", 0.6));
    p.fillRect(image.rect(), vignette);
    return image;
}

// ---- hero: a champion with a raised blade before a rune halo -------------

QImage paintHero()
{
    const QSize size(586, 790);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Nothing here covers the whole canvas, and the glows add to what is already there, so the
    // pixels must start out transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Rune halo behind the head and shoulders.
    const QPointF haloCentre(250, 330);
    QPainterPath halo;
    // Two ellipses in one path: the default odd-even rule leaves the inner one empty, which makes
    // a ring 17 units wide.
    halo.addEllipse(haloCentre, 205, 205);
    halo.addEllipse(haloCentre, 188, 188);
    glowPath(p, size, halo, hex("#d36bff", 0.9), 18);
    p.fillPath(halo, hex("#f6d2ff", 0.85));
    p.setPen(QPen(hex("#e7a6ff", 0.55), 3, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(haloCentre, 170, 170);
    for (int i = 0; i < 12; ++i) {
        p.save();
        // Each rune is drawn as if it stood at twelve o'clock, with negative y pointing outwards,
        // and is turned in steps of 30 degrees. It spans radii 218 to 244, clear of the ring's
        // outer edge at 205.
        p.translate(haloCentre);
        p.rotate(i * 30);
        QPainterPath rune;
        rune.moveTo(-6, -228);
        rune.lineTo(0, -244);
        rune.lineTo(6, -228);
        rune.lineTo(0, -218);
        rune.closeSubpath();
        p.fillPath(rune, hex("#f6d2ff", 0.9));
        p.restore();
    }
    QRadialGradient inner(haloCentre, 188);
    // Fades to nothing at 188, the ring's inner edge, so the disc ends without a border.
    inner.setColorAt(0, hex("#b04dff", 0.55));
    inner.setColorAt(0.7, hex("#6a1fc4", 0.25));
    inner.setColorAt(1, hex("#6a1fc4", 0.0));
    QPainterPath disc;
    disc.addEllipse(haloCentre, 188, 188);
    p.fillPath(disc, inner);

    // The cape, streaming to the right behind the figure.
    QPainterPath cape;
    // The right and lower edges follow the canvas limits, 586 and 790, so the cape looks cut off
    // by the picture. It comes before the body, which hides its middle.
    cape.moveTo(190, 330);
    cape.cubicTo(120, 470, 110, 620, 150, 790);
    cape.lineTo(586, 790);
    cape.cubicTo(560, 650, 520, 520, 586, 380);
    cape.cubicTo(500, 420, 420, 380, 330, 320);
    cape.closeSubpath();
    QLinearGradient capeFill(150, 330, 560, 790);
    capeFill.setColorAt(0, hex("#8b1fd6"));
    capeFill.setColorAt(0.5, hex("#4a0f8a"));
    capeFill.setColorAt(1, hex("#1a0535"));
    p.fillPath(cape, capeFill);
    QPainterPath capeFold;
    // Two open curves in one path. The second moveTo starts a new one without joining it to the
    // first.
    capeFold.moveTo(300, 360);
    capeFold.cubicTo(330, 500, 380, 640, 360, 790);
    capeFold.moveTo(420, 390);
    capeFold.cubicTo(460, 520, 470, 650, 470, 790);
    p.strokePath(capeFold, QPen(hex("#12042a", 0.5), 10, Qt::SolidLine, Qt::RoundCap));
    p.strokePath(cape, QPen(hex("#ff7be5", 0.55), 3));

    // The body: legs apart, broad armoured chest, pauldrons.
    QPainterPath body;
    body.moveTo(205, 320);                      // left shoulder top
    body.cubicTo(230, 300, 290, 298, 318, 318); // shoulders
    body.lineTo(336, 360);
    body.lineTo(320, 470); // right flank
    body.lineTo(330, 520); // hip
    body.lineTo(388, 640); // right thigh out
    body.lineTo(420, 790); // right foot
    body.lineTo(352, 790);
    body.lineTo(330, 660);
    body.lineTo(270, 560); // crotch
    body.lineTo(220, 660);
    body.lineTo(196, 790); // left foot
    body.lineTo(130, 790);
    body.lineTo(168, 640);
    body.lineTo(212, 520);
    body.lineTo(200, 470);
    body.lineTo(188, 360);
    body.closeSubpath();
    // The gradient is in canvas coordinates rather than relative to a shape. The arms are filled
    // with it too and so take the same light as the body around them.
    QLinearGradient armour(160, 300, 380, 700);
    armour.setColorAt(0, hex("#4b2a86"));
    armour.setColorAt(0.45, hex("#2a1252"));
    armour.setColorAt(1, hex("#10061f"));
    // Glows along a 6-unit outline instead of the whole silhouette. The fill that follows hides
    // the inner half, which leaves a rim of light outside the figure.
    glowPath(p, size, body, hex("#ff6ad5", 0.5), 10, 6);
    p.fillPath(body, armour);

    // Chest plate and belt details.
    QPainterPath plate;
    plate.moveTo(215, 345);
    plate.lineTo(305, 345);
    plate.lineTo(292, 440);
    plate.lineTo(260, 468);
    plate.lineTo(228, 440);
    plate.closeSubpath();
    QLinearGradient plateFill(215, 345, 300, 470);
    plateFill.setColorAt(0, hex("#9a6ce0"));
    plateFill.setColorAt(1, hex("#3b1a70"));
    p.fillPath(plate, plateFill);
    p.strokePath(plate, QPen(hex("#f2c9ff", 0.8), 2));
    // The emblem on the chest: a slanted Q-ring.
    QPainterPath sigil;
    // The second ellipse cuts the hole of the ring. The odd-even rule also leaves out the part
    // where the tail crosses the ring, which sets the two apart.
    sigil.addEllipse(QPointF(260, 395), 20, 24);
    sigil.addEllipse(QPointF(260, 395), 11, 14);
    sigil.moveTo(266, 408);
    sigil.lineTo(286, 428);
    sigil.lineTo(280, 434);
    sigil.lineTo(260, 414);
    sigil.closeSubpath();
    glowPath(p, size, sigil, hex("#40f0ff", 0.95), 8);
    p.fillPath(sigil, hex("#c8fbff"));
    QPainterPath belt;
    belt.addRect(QRectF(204, 500, 122, 18));
    p.fillPath(belt, hex("#1a0a33"));
    p.strokePath(belt, QPen(hex("#d9a6ff", 0.6), 1.5));
    p.fillRect(QRectF(252, 498, 18, 22), hex("#f6d2ff"));
    // Knee guards.
    for (const QPointF &knee : {QPointF(200, 640), QPointF(350, 640)}) {
        QPainterPath guard;
        guard.moveTo(knee + QPointF(-18, -14));
        guard.lineTo(knee + QPointF(18, -14));
        guard.lineTo(knee + QPointF(10, 22));
        guard.lineTo(knee + QPointF(-10, 22));
        guard.closeSubpath();
        p.fillPath(guard, hex("#6c43b0"));
        p.strokePath(guard, QPen(hex("#f2c9ff", 0.6), 1.5));
    }

    // Greaves and boots: lighter plates down the shins, heavy soles.
    for (int side = 0; side < 2; ++side) {
        QPainterPath greave;
        if (side == 0) {
            greave.moveTo(186, 668);
            greave.lineTo(214, 668);
            greave.lineTo(200, 760);
            greave.lineTo(168, 760);
        } else {
            greave.moveTo(334, 668);
            greave.lineTo(362, 668);
            greave.lineTo(392, 760);
            greave.lineTo(358, 760);
        }
        greave.closeSubpath();
        QLinearGradient shine(0, 668, 0, 760);
        shine.setColorAt(0, hex("#8d62d6"));
        shine.setColorAt(1, hex("#3b1a70"));
        p.fillPath(greave, shine);
        p.strokePath(greave, QPen(hex("#f2c9ff", 0.5), 1.5));
        QPainterPath boot;
        // Each boot is 76 wide and overhangs its foot a little on both sides: the left foot spans
        // 130 to 196, its boot 126 to 202. The bottom lies at 790, the canvas edge.
        const qreal x = side == 0 ? 126 : 348;
        boot.addRoundedRect(QRectF(x, 760, 76, 30), 8, 8);
        p.fillPath(boot, hex("#0d0519"));
        p.strokePath(boot, QPen(hex("#ff7be5", 0.55), 2));
    }
    // Rim light down the outer edges of the legs, a seam between them.
    QPainterPath rims;
    // These points repeat the body's outline from hip to foot on both sides. Moving a leg there
    // means moving them here as well, or the light comes away from the edge.
    rims.moveTo(212, 520);
    rims.lineTo(168, 640);
    rims.lineTo(130, 790);
    rims.moveTo(330, 520);
    rims.lineTo(388, 640);
    rims.lineTo(420, 790);
    glowPath(p, size, rims, hex("#ff6ad5", 0.8), 6, 3);
    p.strokePath(rims, QPen(hex("#ffc2f0", 0.9), 2, Qt::SolidLine, Qt::RoundCap));
    // A gorget under the helmet.
    QPainterPath gorget;
    // Bridges the collar of the body and the helmet. The helmet is painted later and overlaps its
    // upper edge by 4 units, so no gap shows at the neck.
    gorget.moveTo(230, 296);
    gorget.lineTo(290, 296);
    gorget.lineTo(300, 322);
    gorget.lineTo(220, 322);
    gorget.closeSubpath();
    p.fillPath(gorget, hex("#5a2f9e"));
    p.strokePath(gorget, QPen(hex("#f2c9ff", 0.6), 1.5));

    // Pauldrons.
    for (int side = 0; side < 2; ++side) {
        // Everything in the loop is relative to c, so both shoulders share one shape. They come
        // after the body and before the arms, which overlap them.
        const QPointF c = side ? QPointF(330, 330) : QPointF(192, 330);
        QPainterPath pauldron;
        pauldron.moveTo(c + QPointF(-48, 20));
        pauldron.cubicTo(c + QPointF(-44, -34), c + QPointF(44, -34), c + QPointF(48, 20));
        pauldron.lineTo(c + QPointF(30, 34));
        pauldron.lineTo(c + QPointF(-30, 34));
        pauldron.closeSubpath();
        QLinearGradient fill(c + QPointF(0, -30), c + QPointF(0, 34));
        fill.setColorAt(0, hex("#c59bff"));
        fill.setColorAt(0.5, hex("#6a35b8"));
        fill.setColorAt(1, hex("#2a0f54"));
        p.fillPath(pauldron, fill);
        p.strokePath(pauldron, QPen(hex("#ffe6ff", 0.8), 2));
        p.strokePath(QPainterPath(c + QPointF(-34, 6)), QPen());
        p.setPen(QPen(hex("#ffe6ff", 0.45), 2));
        p.drawLine(c + QPointF(-36, 8), c + QPointF(36, 8));
    }

    // Left arm raised, holding the blade up and out; right arm down with a fist.
    QPainterPath armLeft;
    armLeft.moveTo(160, 330);
    armLeft.lineTo(112, 250);
    armLeft.lineTo(96, 180);
    armLeft.lineTo(126, 172);
    armLeft.lineTo(146, 240);
    armLeft.lineTo(196, 318);
    armLeft.closeSubpath();
    p.fillPath(armLeft, armour);
    p.strokePath(armLeft, QPen(hex("#ff7be5", 0.6), 2));
    QPainterPath armRight;
    armRight.moveTo(350, 350);
    armRight.lineTo(372, 440);
    armRight.lineTo(366, 500);
    armRight.lineTo(340, 500);
    armRight.lineTo(342, 444);
    armRight.lineTo(322, 370);
    armRight.closeSubpath();
    p.fillPath(armRight, armour);
    p.strokePath(armRight, QPen(hex("#ff7be5", 0.45), 2));
    // This stays in force to the end of the function: the pommel, the sword hand and the sparks
    // are all ellipses drawn without an outline. strokePath and glowPath leave the painter's pen
    // as they found it.
    p.setPen(Qt::NoPen);
    p.setBrush(hex("#6c43b0"));
    p.drawEllipse(QPointF(354, 506), 16, 16);

    // Bracers on both forearms.
    QPainterPath bracerLeft;
    bracerLeft.moveTo(100, 196);
    bracerLeft.lineTo(130, 188);
    bracerLeft.lineTo(142, 236);
    bracerLeft.lineTo(110, 246);
    bracerLeft.closeSubpath();
    QPainterPath bracerRight;
    bracerRight.moveTo(340, 440);
    bracerRight.lineTo(372, 436);
    bracerRight.lineTo(368, 490);
    bracerRight.lineTo(340, 492);
    bracerRight.closeSubpath();
    for (const QPainterPath &bracer : {bracerLeft, bracerRight}) {
        // Taking the ends from the bracer's own bounds lets one loop light both, wherever they
        // lie.
        QLinearGradient metal(bracer.boundingRect().topLeft(), bracer.boundingRect().bottomRight());
        metal.setColorAt(0, hex("#c59bff"));
        metal.setColorAt(1, hex("#4b2a86"));
        p.fillPath(bracer, metal);
        p.strokePath(bracer, QPen(hex("#ffe6ff", 0.7), 1.5));
    }

    // The blade: a long light-edged sword leaning up and left.
    p.save();
    // The sword has its own coordinates: the origin is in the raised hand, negative y runs along
    // the blade, positive y down the grip to the pommel. A negative angle turns it anticlockwise,
    // to the left.
    p.translate(111, 176);
    p.rotate(-28);
    QPainterPath blade;
    blade.moveTo(-10, 0);
    blade.lineTo(10, 0);
    blade.lineTo(8, -250);
    blade.lineTo(0, -290);
    blade.lineTo(-8, -250);
    blade.closeSubpath();
    // Called with the rotation active; glowPath takes it over, so the light follows the tilted
    // blade.
    glowPath(p, size, blade, hex("#40f0ff", 0.9), 16);
    QLinearGradient edge(-10, 0, 10, 0);
    edge.setColorAt(0, hex("#7df6ff"));
    edge.setColorAt(0.5, hex("#ffffff"));
    edge.setColorAt(1, hex("#5ad8ff"));
    p.fillPath(blade, edge);
    QPainterPath guard;
    guard.addRoundedRect(QRectF(-34, -6, 68, 14), 6, 6);
    p.fillPath(guard, hex("#f6d2ff"));
    p.fillRect(QRectF(-6, 8, 12, 34), hex("#3b1a70"));
    p.setBrush(hex("#f6d2ff"));
    p.drawEllipse(QPointF(0, 46), 8, 8);
    p.restore();
    // Fist around the grip.
    p.setBrush(hex("#6c43b0"));
    // Back in canvas coordinates, almost on the sword's origin at (111, 176). Painted after the
    // sword, it makes the hand close around the hilt.
    p.drawEllipse(QPointF(112, 180), 17, 17);

    // Head: helmet with a crest and a glowing visor.
    QPainterPath helmet;
    helmet.moveTo(228, 300);
    helmet.cubicTo(214, 262, 218, 214, 260, 206);
    helmet.cubicTo(302, 214, 306, 262, 292, 300);
    helmet.closeSubpath();
    QLinearGradient helmFill(220, 206, 300, 300);
    helmFill.setColorAt(0, hex("#d8b8ff"));
    helmFill.setColorAt(0.4, hex("#7a48c8"));
    helmFill.setColorAt(1, hex("#2a0f54"));
    p.fillPath(helmet, helmFill);
    p.strokePath(helmet, QPen(hex("#ffe6ff", 0.8), 2));
    QPainterPath crest;
    crest.moveTo(252, 210);
    // The crest's root, at y 210 to 212, lies just inside the helmet, whose top is at 206, so the
    // two join without a gap.
    crest.cubicTo(256, 150, 300, 120, 352, 128);
    crest.cubicTo(318, 150, 292, 180, 270, 212);
    crest.closeSubpath();
    QLinearGradient crestFill(252, 210, 352, 128);
    crestFill.setColorAt(0, hex("#ff4fbf"));
    crestFill.setColorAt(1, hex("#ffb3ec"));
    glowPath(p, size, crest, hex("#ff4fbf", 0.7), 10);
    p.fillPath(crest, crestFill);
    QPainterPath visor;
    visor.moveTo(232, 252);
    visor.lineTo(290, 250);
    visor.lineTo(284, 264);
    visor.lineTo(238, 266);
    visor.closeSubpath();
    // Must follow the helmet: painted earlier, the light would be buried under the helmet's fill.
    glowPath(p, size, visor, hex("#40f0ff"), 10);
    p.fillPath(visor, hex("#d8feff"));

    // Sparks drifting off the blade.
    QRandomGenerator random(4242);
    // The sparks come last and so float over the figure as well. The fixed seed keeps them in
    // place, provided no draw is added or removed.
    for (int i = 0; i < 40; ++i) {
        const QPointF at(40 + random.bounded(220.0), 20 + random.bounded(240.0));
        const qreal r = 0.8 + random.bounded(2.2);
        p.setBrush(hex(random.bounded(2) ? "#b8fbff" : "#ffc6f2", 0.4 + random.bounded(0.6)));
        p.drawEllipse(at, r, r);
    }
    return image;
}

// ---- logo: QUORBEL! in heavy slanted type on a badge -----------------------

QPainterPath logoText(const QFont &font, const QString &text, QPointF centre)
{
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    // Centres the ink itself, not the font's line box, so ascent and side bearings play no part.
    // Ink centred on (60, -30) and wanted at (172, 128) moves by (112, 158). Returning an outline
    // rather than drawn text lets callers stroke it, clip to it and scale it.
    path.translate(centre - bounds.center());
    return path;
}

QImage paintLogo(const QFont &heavy)
{
    const QSize size(330, 330);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A slanted badge behind the letters.
    QPainterPath badge;
    // The lower edge sits 50 units left of the upper one over a height of 184. The stripes lean 40
    // over 148, nearly the same slope, so a change to one slant needs the other changed too.
    badge.moveTo(58, 78);
    badge.lineTo(322, 78);
    badge.lineTo(272, 262);
    badge.lineTo(8, 262);
    badge.closeSubpath();
    QLinearGradient badgeFill(0, 78, 0, 262);
    badgeFill.setColorAt(0, hex("#2d0d63"));
    badgeFill.setColorAt(1, hex("#12042b"));
    glowPath(p, size, badge, hex("#ff4fbf", 0.55), 12);
    p.fillPath(badge, badgeFill);
    p.strokePath(badge, QPen(hex("#ff7be5"), 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    // Speed stripes at the badge's left.
    for (int i = 0; i < 3; ++i) {
        QPainterPath stripe;
        const qreal x = 24 + i * 14;
        stripe.moveTo(x + 40, 96);
        stripe.lineTo(x + 48, 96);
        stripe.lineTo(x + 8, 244);
        stripe.lineTo(x, 244);
        stripe.closeSubpath();
        p.fillPath(stripe, hex("#e9d2f0", 0.55 - i * 0.15));
    }

    QFont big = heavy;
    big.setPixelSize(92);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    const QPainterPath top = logoText(big, QStringLiteral("QUOR"), QPointF(172, 128));
    const QPainterPath bottom = logoText(big, QStringLiteral("BEL!"), QPointF(156, 214));
    // Joins both lines into one outline. Simply appended, any place where letters overlap would
    // turn into a hole under the odd-even rule.
    QPainterPath letters = top.united(bottom);

    // Thick dark outline, a magenta rim, then the bright face.
    p.strokePath(letters, QPen(hex("#0b0220"), 16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Strokes are centred on the outline, so half of each lies outside: 8 units of dark, then 3.5
    // of magenta over it. Widest first is essential, since each layer covers the one before, and
    // the face at the end hides all the inner halves.
    glowPath(p, size, letters, hex("#ff4fbf", 0.8), 8, 10);
    p.strokePath(letters, QPen(hex("#ff59c8"), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient face(0, 80, 0, 250);
    face.setColorAt(0.0, hex("#ffffff"));
    // The stops at 0.45 and 0.52 lie only 12 units apart, which gives a sharp change of tone, like
    // polished metal, instead of an even fade.
    face.setColorAt(0.45, hex("#f1dcff"));
    face.setColorAt(0.52, hex("#c9a2ff"));
    face.setColorAt(1.0, hex("#8f5cff"));
    p.fillPath(letters, face);
    // A sheen across the upper half of each line.
    p.save();
    // Keeps the two plain bands of light within the letters. The restore lifts the clip again,
    // since the sparkle reaches beyond them.
    p.setClipPath(letters);
    QPainterPath sheen;
    sheen.addRect(QRectF(0, 80, 330, 30));
    sheen.addRect(QRectF(0, 168, 330, 28));
    p.fillPath(sheen, hex("#ffffff", 0.35));
    p.restore();

    // A four-point sparkle on the exclamation mark.
    QPainterPath sparkle;
    const QPointF s(282, 162);
    // Every curve has the centre as its control point, so the sides bend inwards and leave four
    // thin points 22 units long.
    sparkle.moveTo(s + QPointF(0, -22));
    sparkle.quadTo(s, s + QPointF(22, 0));
    sparkle.quadTo(s, s + QPointF(0, 22));
    sparkle.quadTo(s, s + QPointF(-22, 0));
    sparkle.quadTo(s, s + QPointF(0, -22));
    glowPath(p, size, sparkle, hex("#ffffff"), 6);
    p.fillPath(sparkle, hex("#ffffff"));
    return image;
}

// Drawn on a 256-unit grid and scaled, so every size of the icon theme is
// painted from the shapes rather than resampled from another size.
QImage paintIcon(const QFont &heavy, int pixels = 256)
{
    const QSize size(pixels, pixels);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on all measures are in the 256-unit grid, line widths and letters included. At 16
    // pixels the scale is 0.0625: the 232-unit tile becomes 14.5 pixels wide and its 6-unit
    // outline 0.375.
    p.scale(pixels / 256.0, pixels / 256.0);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(12, 12, 232, 232), 48, 48);
    QLinearGradient fill(0, 12, 0, 244);
    fill.setColorAt(0, hex("#7a2be6"));
    fill.setColorAt(1, hex("#2a0b5e"));
    p.fillPath(tile, fill);
    p.strokePath(tile, QPen(hex("#ff7be5"), 6));
    QFont big = heavy;
    big.setPixelSize(150);
    const QPainterPath letters = logoText(big, QStringLiteral("Q!"), QPointF(128, 132));
    p.strokePath(letters, QPen(hex("#0b0220"), 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QLinearGradient face(0, 50, 0, 210);
    face.setColorAt(0, hex("#ffffff"));
    face.setColorAt(0.5, hex("#efd9ff"));
    face.setColorAt(1, hex("#a57aff"));
    p.fillPath(letters, face);
    return image;
}

// Reports the outcome on the console and returns it, so that main can stop at the first failure.
// It does not create folders: the target's folder must already exist.
bool save(const QImage &image, const QString &path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

} // namespace

// Loads the font, paints the four main pictures, then the icon once per theme size. Returns 2 for
// a wrong number of arguments, 1 when the font or an output file fails, and 0 once everything is
// written. The application object comes first because Qt's font handling depends on it.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: quorbel-artwork <fonts dir> <images dir> <icons dir>\n");
        return 2;
    }
    const QDir fonts(QString::fromLocal8Bit(argv[1]));
    // Returns -1 when the file is absent or is not a usable font. Stopping there keeps the logo
    // from being painted in some substitute typeface.
    const int id = QFontDatabase::addApplicationFont(fonts.filePath(QStringLiteral("tomorrow-800-italic.ttf")));
    if (id < 0) {
        std::fprintf(stderr, "the Tomorrow ExtraBold Italic face is missing: run tools/setup\n");
        return 1;
    }
    // The family name comes from the loaded file. Style and weight have to be requested as well,
    // since a font made from the family alone asks for its regular face.
    QFont heavy(QFontDatabase::applicationFontFamilies(id).value(0));
    heavy.setItalic(true);
    heavy.setWeight(QFont::ExtraBold);

    const QDir images(QString::fromLocal8Bit(argv[2]));
    const QDir icons(QString::fromLocal8Bit(argv[3]));
    // The results are not checked here: a folder that could not be made shows up as a failed save.
    QDir().mkpath(images.path());
    QDir().mkpath(icons.path());
    // The chain stops at the first failure, and later pictures are then not even painted. Files
    // written before it stay in place.
    const bool ok = save(paintBackground(), images.filePath(QStringLiteral("bg.png")))
                    && save(paintHero(), images.filePath(QStringLiteral("hero.png")))
                    && save(paintLogo(heavy), images.filePath(QStringLiteral("logo.png")))
                    && save(paintIcon(heavy), icons.filePath(QStringLiteral("quorbel-launcher.png")));
    if (!ok)
        return 1;
    // The sizes desktops and software centres ask the hicolor theme for.
    for (const int pixels : {16, 32, 48, 64, 128, 256, 512}) {
        // Both %1 are replaced by the one argument, so 48 gives hicolor/48x48/apps.
        const QString folder = icons.filePath(QStringLiteral("hicolor/%1x%1/apps").arg(pixels));
        QDir().mkpath(folder);
        if (!save(paintIcon(heavy, pixels), folder + QStringLiteral("/quorbel-launcher.png")))
            return 1;
    }
    return 0;
}
