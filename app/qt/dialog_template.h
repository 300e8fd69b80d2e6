// The geometry of the program's two dialogs, given in dialog units by their templates
// (app/common/window_template.h), turned into pixels the way a dialog manager does: from the dialog
// font's average character size.
#pragma once

#include <QFont>
#include <QIcon>
#include <QRect>
#include <QSize>

#include "app/common/window_template.h"

using window_template::DialogRect;

class DialogBaseUnits {
public:
    // Base units of a font: the average width of the Latin letters and the character height.
    static DialogBaseUnits ForFont(const QFont& font);
    DialogBaseUnits(int cx, int cy) : m_cx(cx), m_cy(cy) {}

    int cx() const { return m_cx; }
    int cy() const { return m_cy; }

    // Horizontal units are quarters of the average width, vertical ones eighths of the height.
    int X(int du) const;
    int Y(int du) const;
    QRect ToPixels(const DialogRect& r) const;
    QSize ToPixels(int cxUnits, int cyUnits) const { return {X(cxUnits), Y(cyUnits)}; }

private:
    int m_cx;
    int m_cy;
};

// The templates' font, "MS UI Gothic" 9 pt, or the nearest Japanese gothic this machine has.
QFont DialogFont();

// The application icon: a plain black square, in the sizes a desktop asks for.
QIcon AppIcon();
