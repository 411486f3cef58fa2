#pragma once

namespace Toolkit {

// The window's one push button as a frame should show it. The window fills
// it from the pointer, the keyboard and its animations; the drawing reads it
// as it is. A snapshot passes the defaults: at rest, not hovered, not pressed.
struct ButtonState {
    bool isHovered = false;
    bool isPressed = false;
    // The two flags eased over 0.12 s, from 0 to 1: how far the face has
    // moved towards the hover colour and the button towards its pressed size.
    // The picture follows these, not the flags, so it never jumps.
    double hoverAmount = 0;
    double pressAmount = 0;
    // The button holds the keyboard focus and the player has used the
    // keyboard since the last click: the picture shows a focus ring.
    bool showsFocus = false;
};

} // namespace Toolkit
