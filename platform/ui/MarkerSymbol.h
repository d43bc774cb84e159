#pragma once
// Point markers centred on a point: plus, cross, asterisk, circle, triangle,
// diamond and square, as outlines (types 1..7) or filled (8..11). Drawn with
// the painter's current pen and brush; other types draw nothing. The program's
// charts and controls and the printing library's pages draw the same symbols.
class QPainter;

// size is the half-width of the symbol.
void DrawMarkerSymbol(QPainter* dc, int x, int y, int type, int size);
