#!/bin/sh
# Writes the gift catalogue's header: one entry per line of the gift list
# (id, name, diamonds, colour), each with a small PNG picture drawn here with
# ImageMagick as a data URL. The pictures are ours: a wrapped gift box in the
# gift's colour. Without ImageMagick the pictures are left empty and the
# studio shows its generic gift icon.
# Usage: gift_pictures.sh gifts.tsv output.h
set -eu
list=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
magick=""
if command -v convert >/dev/null 2>&1; then magick=convert; fi
{
  echo '// Generated from data/gifts.tsv by tools/gift_pictures.sh; do not edit.'
  echo '#pragma once'
  echo '#include <string_view>'
  echo 'namespace vey {'
  echo 'struct GiftPicture { long long id; std::string_view name; long long diamonds; std::string_view image; };'
  echo 'inline constexpr GiftPicture kGiftPictures[] = {'
  grep -v '^#' "$list" | while IFS="$(printf '\t')" read -r id name diamonds colour; do
    [ -n "$id" ] || continue
    image=""
    if [ -n "$magick" ]; then
      # Box, lid and ribbon; no text, so no font is needed. Dates and other
      # varying chunks are left out so that every build draws the same bytes.
      if $magick -size 48x48 xc:none \
          -fill "$colour" -stroke '#00000055' -strokewidth 1 -draw 'roundrectangle 8,20 40,44 4,4' \
          -draw 'roundrectangle 5,13 43,22 3,3' \
          -fill '#ffffffdd' -stroke none -draw 'rectangle 21,13 27,44' \
          -draw 'ellipse 18,10 6,4 0,360' -draw 'ellipse 30,10 6,4 0,360' \
          -depth 8 -strip -define png:exclude-chunks=date,time "png:$tmp/p.png" 2>/dev/null; then
        image="data:image/png;base64,$(base64 -w0 "$tmp/p.png")"
      fi
    fi
    printf '    {%s, "%s", %s, "%s"},\n' "$id" "$name" "$diamonds" "$image"
  done
  echo '};'
  echo '}  // namespace vey'
} > "$out.tmp"
mv "$out.tmp" "$out"
