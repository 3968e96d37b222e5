#!/bin/sh
# Draws the images that the web pages use and the program carries as
# resources (see tovak.rc). Needs ImageMagick 6 or 7 with the DejaVu fonts.
# Run from anywhere; writes into the folder of this script.
set -eu

cd "$(dirname "$0")"

if command -v magick >/dev/null 2>&1; then
    IM="magick"
elif convert -version 2>/dev/null | grep -q ImageMagick; then
    IM="convert"
else
    echo "ImageMagick is needed (apt-get install imagemagick)" >&2
    exit 1
fi

FONT="DejaVu-Sans"
BOLD="DejaVu-Sans-Bold"
BLUE="#0066cc"
DARK="#003366"
PANEL="#ECE7D8"


# Search button, 60 by 21: a raised grey button labelled "Search".
$IM -size 60x21 xc:"#d4d0c8" \
    -fill "#ffffff" -draw "line 0,0 59,0" -draw "line 0,0 0,20" \
    -fill "#808080" -draw "line 1,19 58,19" -draw "line 58,1 58,19" \
    -fill "#404040" -draw "line 0,20 59,20" -draw "line 59,0 59,20" \
    -font "$FONT" -pointsize 11 -fill black -gravity center -annotate +0+0 "Search" \
    -strip search.gif

# Sort arrows, 9 by 6, on a transparent ground: down for the descending
# order, up for the ascending one.
$IM -size 9x6 xc:none -fill "$DARK" -draw "polygon 0,0 8,0 4,5" -strip arrowdown.gif
$IM -size 9x6 xc:none -fill "$DARK" -draw "polygon 4,0 8,5 0,5" -strip arrowup.gif

# Product logo, 330 by 51, for the logo bar of the public pages.
$IM -size 330x51 xc:"$PANEL" \
    -fill "$BLUE" -draw "roundrectangle 6,6 44,44 6,6" \
    -font "$BOLD" -pointsize 30 -fill white -gravity northwest -annotate +15+6 "T" \
    -font "$BOLD" -pointsize 30 -fill "$DARK" -annotate +54+2 "TOVAK" \
    -font "$FONT" -pointsize 12 -fill "#333333" -annotate +56+34 "LAN file search engine" \
    -strip tovak1.gif

# The maker's logo, 39 by 32.
$IM -size 39x32 xc:white \
    -fill "$DARK" -draw "roundrectangle 1,1 37,30 5,5" \
    -font "$BOLD" -pointsize 20 -fill white -gravity center -annotate +0+0 "M" \
    -strip morvane_logo1.gif

# Icon of the pages, 16 by 16 and 32 by 32 in one icon file.
$IM -size 32x32 xc:none -fill "$BLUE" -draw "roundrectangle 0,0 31,31 6,6" \
    -font "$BOLD" -pointsize 26 -fill white -gravity center -annotate +0+0 "T" \
    -define icon:auto-resize=32,16 -strip tovak.ico

# Screenshots of the help page. These are labelled placeholders until real
# screenshots of the pages are taken.
shot() {
    $IM -size 480x300 xc:"#f4f4f4" \
        -fill none -stroke "#909090" -draw "rectangle 0,0 479,299" -stroke none \
        -fill "$PANEL" -draw "rectangle 1,1 478,40" \
        -font "$BOLD" -pointsize 16 -fill "$DARK" -gravity northwest -annotate +12+11 "TOVAK" \
        -font "$BOLD" -pointsize 18 -fill "#333333" -gravity center -annotate +0-10 "$2" \
        -font "$FONT" -pointsize 12 -fill "#666666" -gravity center \
        -annotate +0+20 "Screenshot $1 (placeholder picture)" \
        -strip "Screenshot$1.gif"
}
shot 1 "LAN file search"
shot 2 "LAN file search. Results"
shot 3 "Section General"
shot 4 "Section Logs"
shot 5 "Section Stations"
shot 6 "List of computers set up for scanning"
