// The outlines of the built-in parts, as region-data records the platform builds regions
// from, and the window size that fits each part.
#pragma once

#include "platform.h"

#include <cstddef>

// A part's outline in the platform's region-data layout: a header and a fixed buffer of
// rectangles in pixels, right and bottom exclusive. Only the first rdh.nCount slots count.
struct ShapeRecord {
    RGNDATAHEADER rdh;
    RECT Buffer[66];
};

// The same layout with room for fewer rectangles, for the caller's own parts.
struct UserShapeRecord {
    RGNDATAHEADER rdh;
    RECT Buffer[15];
};

// The whole record goes to the region constructor as one block of bytes, so the layout may
// not drift from what that constructor reads.
static_assert(sizeof(RECT) == 16);
static_assert(sizeof(RGNDATAHEADER) == 32);
static_assert(offsetof(RGNDATAHEADER, dwSize) == 0);
static_assert(offsetof(RGNDATAHEADER, iType) == 4);
static_assert(offsetof(RGNDATAHEADER, nCount) == 8);
static_assert(offsetof(RGNDATAHEADER, nRgnSize) == 12);
static_assert(offsetof(RGNDATAHEADER, rcBound) == 16);
static_assert(offsetof(ShapeRecord, rdh) == 0);
static_assert(offsetof(ShapeRecord, Buffer) == 32);
static_assert(sizeof(ShapeRecord) == 1088);
static_assert(offsetof(UserShapeRecord, rdh) == 0);
static_assert(offsetof(UserShapeRecord, Buffer) == 32);
static_assert(sizeof(UserShapeRecord) == 272);

// Records 0 to 6 are the built-in parts once LoadShapes has run; record 7 stays empty.
extern Table<ShapeRecord, 0, 7> ShapeTable;
// Part numbers 10000 to 10007; nothing in the game fills them.
extern Table<UserShapeRecord, 0, 7> UserShapeTable;
// Whether LoadShapes has filled ShapeTable; set by its callers, never cleared.
extern bool ShapesLoaded;

// Fills ShapeTable records 0 to 6 with the built-in outlines; running it again changes nothing.
void LoadShapes();
// One outline each: ball, plunger, guide post, hole with lamp off, hole with lamp lit,
// relaxed spring, compressed spring.
void DefShape0();
void DefShape1();
void DefShape2();
void DefShape3();
void DefShape4();
void DefShape5();
void DefShape6();

// The size of a window shaped to one part, in twips. These are the pictures' sizes at 15
// twips per pixel and stay fixed whatever the display's scale.
struct PartSize {
    Single Width, Height;
};
constexpr int PartSizeCount = 7;
constexpr PartSize PartWindowSize[PartSizeCount] = {
    {135, 135},    // ball
    {1470, 105},   // plunger
    {1470, 105},   // guide post
    {180, 390},    // hole, lamp off
    {180, 390},    // hole, lamp lit
    {1470, 105},   // spring, relaxed
    {1470, 105},   // spring, compressed
};
