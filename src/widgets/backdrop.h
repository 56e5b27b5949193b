#pragma once
// Lets a control that changes often repaint alone.
//
// A control that does not paint every one of its pixels (a line edit's rounded corners, the
// swatch's rounded rectangle) makes Qt repaint everything behind it first: the window and
// the group boxes it sits in. Those styled frames cost far more to paint than the control.
// keepBackdrop copies what its parents painted under the control at its first complete
// paint and from then on paints that copy first and marks the control opaque, so Qt leaves
// the parents alone. The pixels on screen stay exactly what the full repaint gives. (A grab
// of the control on its own then shows that copy behind it, not the plain face colour.)

class QWidget;

// The copy is dropped (and the next paint goes through the parents again) when the control
// moves or is resized, or when the palette, style, enabled state, activation or device
// pixel ratio changes, or the font. Nothing in the program changes the parents otherwise.
void keepBackdrop(QWidget* control);
