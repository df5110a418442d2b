// The seven part pictures, drawn as XPM text in assets/ so that they stay readable and editable.
#include "frm_RGN_Picture.h"

#include "part0.xpm"
#include "part1.xpm"
#include "part2.xpm"
#include "part3.xpm"
#include "part4.xpm"
#include "part5.xpm"
#include "part6.xpm"

namespace frm_RGN_Picture {

namespace {

Table<Picture, 0, 6> LoadPictures()
{
    Table<Picture, 0, 6> pictures;
    pictures(0) = Picture(part0_xpm);
    pictures(1) = Picture(part1_xpm);
    pictures(2) = Picture(part2_xpm);
    pictures(3) = Picture(part3_xpm);
    pictures(4) = Picture(part4_xpm);
    pictures(5) = Picture(part5_xpm);
    pictures(6) = Picture(part6_xpm);
    return pictures;
}

} // namespace

const Picture& pPicture(Long index)
{
    static const Table<Picture, 0, 6> pictures = LoadPictures();
    return pictures(index);
}

} // namespace frm_RGN_Picture
