#!/usr/bin/env bash
# Regenerates the start screen's media in frontend/:
#
#   startup-sound.mp3                            2.88 s chime, 48 kHz, 256 kbit/s CBR
#   startup-bg.jpg + startup-bg-onboarding.mp4   neutral blue/teal hills
#   startup-bg-sword.{jpg,mp4}                   cold steel/violet peaks
#   startup-bg-village.{jpg,mp4}                 warm dusk with window lights
#   startup-bg-wildwest.{jpg,mp4}                sandy orange sunset over mesas
#
# Everything is synthesised by ffmpeg (lavfi sources, geq, aevalsrc); nothing
# is downloaded and the only noise (the posters' grain) has a fixed seed, so a
# re-run with the same ffmpeg gives the same pictures and sound. Each scene is one pixel expression of (X, Y, T) that is
# periodic in T with the loop length, so the last frame of a loop flows back
# into the first, and the poster is simply that expression evaluated at T=0.
#
# Usage: tools/make-media.sh [output-dir]     (default: <repo>/frontend)
#   ONLY=sound|onboarding|sword|village|wildwest   make just that item
#   POSTERS_ONLY=1                                 skip the (slow) video loops
# Needs ffmpeg built with libx264 and libmp3lame. Uses one thread per encode.

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-"$here/../frontend"}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

command -v ffmpeg >/dev/null || { echo "make-media.sh: ffmpeg not found" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

LOOP_SECONDS=5
FPS=24
# geq costs a lot per pixel, so the loops are rendered at 1/RENDER_DIV size
# and RENDER_FPS, then scaled up and blended up to FPS. The scenes are soft
# and move by a fraction of a pixel per frame, so neither shows.
RENDER_DIV=2
RENDER_FPS=12

ff() {
  ffmpeg -hide_banner -loglevel error -nostdin -y -threads 1 -filter_threads 1 "$@"
}

# ---------------------------------------------------------------------------
# Scenes
#
# A scene is a sky gradient with a light source, a far ridge, a near ridge, a
# drifting mist band and one extra light term, all under a slow camera
# "breath" (zoom in and out plus a small sideways sway). A theme sets:
#   TOP HOR      sky colour at the top and at the horizon   ("r g b", 0..1)
#   SUN          colour of the light source
#   FAR NEAR     ridge colours
#   MISTC XC     mist colour and extra-light colour
#   SX SY SR     light source position (u, v in 0..1) and radius
#   HOR_Y        v at which the sky reaches the horizon colour
#   H1 H2        ridge heights as expressions of U (horizontal position)
#   MISTY        v of the mist band
#   XTERM        extra light term (0..1ish), may use U, V, P
#   XLO XHI      the band of V outside which XTERM is zero
#   ZOOM SWAY    amplitude of the camera breath
# In the expressions: U, V are scene coordinates, P the loop phase 0..2π,
# AR the aspect ratio.
# ---------------------------------------------------------------------------

theme_onboarding() {
  TOP="0.035 0.065 0.115"; HOR="0.16 0.36 0.42"; SUN="0.30 0.52 0.55"
  FAR="0.075 0.17 0.22";   NEAR="0.03 0.075 0.10"
  MISTC="0.16 0.30 0.34";  XC="0.10 0.30 0.30"
  SX=0.62; SY=0.56; SR=0.16; HOR_Y=0.62; MISTY=0.68
  H1="0.605+0.035*sin(U*6.1+1.3)+0.018*sin(U*13.7+0.4)+0.006*sin(U*31+2)"
  H2="0.76+0.05*sin(U*3.3+2.2)+0.02*sin(U*8.9+0.7)"
  # a faint aurora ribbon high in the sky, slowly undulating
  XTERM="exp(-pow((V-0.24-0.05*sin(2*PI*U*1.2+0.7*sin(P))-0.03*sin(2*PI*U*2.7-0.5*sin(P)+1))/0.035,2))*(0.55+0.45*sin(2*PI*U*2+0.8*sin(P)))*clip(1.2-abs(U-0.45)*1.6,0,1)"
  XLO=0.05; XHI=0.45
  ZOOM=0.03; SWAY=0.008
}

theme_sword() {
  TOP="0.04 0.03 0.09";   HOR="0.27 0.25 0.42"; SUN="0.42 0.44 0.62"
  FAR="0.10 0.10 0.19";   NEAR="0.035 0.035 0.07"
  MISTC="0.22 0.22 0.36"; XC="0.38 0.40 0.58"
  SX=0.36; SY=0.34; SR=0.09; HOR_Y=0.66; MISTY=0.71
  # sharp peaks: 1-|sin| has a pointed top wherever the sine crosses zero
  H1="0.70-0.24*pow(1-abs(sin(U*2.7+0.9)),1.6)-0.05*(1-abs(sin(U*7.3+0.3)))"
  H2="0.84-0.10*pow(1-abs(sin(U*1.9+2.6)),2)-0.02*(1-abs(sin(U*10.5)))"
  # a slanted shaft of cold light sweeping slowly, like a gleam on a blade
  XTERM="exp(-pow(((U-0.5)*AR*0.83+(V-0.4)*0.56-0.12*sin(P))/0.05,2))*clip(0.9-V,0,1)"
  XLO=0; XHI=0.9
  ZOOM=0.03; SWAY=0.006
}

theme_village() {
  TOP="0.10 0.06 0.14";   HOR="0.62 0.34 0.22"; SUN="0.60 0.36 0.18"
  FAR="0.20 0.11 0.15";   NEAR="0.07 0.045 0.07"
  MISTC="0.40 0.22 0.20"; XC="1.0 0.72 0.38"
  SX=0.30; SY=0.66; SR=0.18; HOR_Y=0.68; MISTY=0.72
  H1="0.665+0.025*sin(U*5.3+0.2)+0.012*sin(U*12.1+1.9)"
  H2="0.775+0.035*sin(U*2.6+0.9)+0.012*sin(U*7.3+2.5)"
  # windows glowing on the near hillside, each breathing at its own phase
  local lights="" x y k=0
  for xy in "0.56 0.83" "0.60 0.815" "0.63 0.835" "0.67 0.82" "0.71 0.845" \
            "0.74 0.83" "0.79 0.85" "0.46 0.845" "0.86 0.86"; do
    read -r x y <<<"$xy"
    lights+="+(0.75+0.25*sin(P+$k*1.7))*(2.5*exp(-(pow((U-$x)*AR,2)+pow(V-$y,2))/0.00003)+0.5*exp(-(pow((U-$x)*AR,2)+pow(V-$y,2))/0.0006))"
    k=$((k + 1))
  done
  XTERM="(0${lights})"
  XLO=0.78; XHI=0.9
  ZOOM=0.025; SWAY=0.006
}

theme_wildwest() {
  TOP="0.16 0.07 0.08";   HOR="0.82 0.46 0.20"; SUN="0.95 0.62 0.26"
  FAR="0.36 0.17 0.11";   NEAR="0.14 0.07 0.05"
  MISTC="0.62 0.36 0.18"; XC="0.90 0.55 0.25"
  SX=0.58; SY=0.62; SR=0.07; HOR_Y=0.66; MISTY=0.70
  # mesas: a steep, clipped sine gives flat tops with steep sides
  H1="0.665-0.09*clip(7*sin(U*4.4+0.5)-5.6,0,1)-0.045*clip(9*sin(U*9.1+2)-7.8,0,1)"
  H2="0.83+0.02*sin(U*3.7+1.1)-0.05*clip(5*sin(U*2.3+4.1)-3.8,0,1)"
  # long horizontal bands of sunset cloud, drifting past the sun
  XTERM="exp(-pow((V-0.30-0.02*sin(U*3))/0.03,2))*(0.5+0.5*sin(2*PI*(2*U)-0.7*sin(P)))*0.8+exp(-pow((V-0.43)/0.018,2))*(0.5+0.5*sin(2*PI*(3*U)+0.6*sin(P)+1))*0.6"
  XLO=0.15; XHI=0.52
  ZOOM=0.03; SWAY=0.008
}

# component <"r g b"> <index 1..3>
component() { awk -v i="$2" '{ print $i }' <<<"$1"; }

# Builds the geq expression of one colour channel (1=r, 2=g, 3=b) of the
# current theme. Registers: 0 u, 1 v, 2 phase, 3 far-ridge mask,
# 4 near-ridge mask, 5 far-ridge height, 6 light, 7 mist, 8 scratch, 9 zoom (then the
# sky's brightest channel).
channel_expr() {
  local c="$1"
  local hor sun far near mistc xc
  hor=$(component "$HOR" "$c")
  sun=$(component "$SUN" "$c"); far=$(component "$FAR" "$c")
  near=$(component "$NEAR" "$c"); mistc=$(component "$MISTC" "$c")
  xc=$(component "$XC" "$c")
  # The sky with the light source, all three channels: the channel of this expression is
  # scaled by the brightest of them where they exceed 1, so the light keeps its hue instead
  # of clipping channel by channel (a warm sun would turn yellow, then olive under the page's
  # dimming filter); the more it exceeds, the more it pales towards a warm white core, so the
  # disc still stands out from its glow.
  local sky=() core=("" 1 0.9 0.75) k
  for k in 1 2 3; do
    sky[k]="($(component "$TOP" "$k")+($(component "$HOR" "$k")-$(component "$TOP" "$k"))*pow(clip(ld(1)/$HOR_Y,0,1),1.7)+$(component "$SUN" "$k")*ld(6))"
  done

  local sub='s/U/ld(0)/g; s/V/ld(1)/g; s/P/ld(2)/g; s/AR/(W\/H)/g'
  # PI must survive the P substitution
  sub="s/PI/@PI@/g; $sub; s/@ld(2)I@/PI/g"
  local h1 h2 xterm
  h1=$(sed "$sub" <<<"$H1")
  h2=$(sed "$sub" <<<"$H2")
  xterm=$(sed "$sub" <<<"$XTERM")
  # far ridge sways less than the near one: a touch of parallax
  local h1p h2p
  h1p=$(sed 's/ld(0)/(ld(0)-0.4*'"$SWAY"'*sin(ld(2)))/g' <<<"$h1")
  h2p=$(sed 's/ld(0)/(ld(0)+0.6*'"$SWAY"'*sin(ld(2)))/g' <<<"$h2")

  # Most terms only matter in a band of the picture; the lazy if()s keep
  # geq from evaluating them elsewhere, which makes rendering several times
  # faster. Neither ridge ever rises above the bound used for it here.
  printf '%s' \
    "st(2,2*PI*T/$LOOP_SECONDS);" \
    "st(9,1+$ZOOM*(1-cos(ld(2)))/2);" \
    "st(0,0.5+(X/W-0.5)/ld(9)+$SWAY*sin(ld(2)));" \
    "st(1,0.5+(Y/H-0.5)/ld(9));" \
    "st(4,if(gt(ld(1),0.64),clip((ld(1)-($h2p))/0.003+0.5,0,1),0));" \
    "st(3,if(gt(ld(1),0.38)*lt(ld(4),1),clip((ld(1)-st(5,$h1p))/0.004+0.5,0,1),0));" \
    "st(6,if(lt(ld(4),1),(st(8,pow((ld(0)-$SX)*(W/H),2)+pow(ld(1)-$SY-0.008*sin(ld(2)),2));" \
      "(0.92+0.08*cos(ld(2)))*(0.7*exp(-ld(8)/($SR*$SR))+0.5*exp(-ld(8)/(9*$SR*$SR)))),0));" \
    "st(7,if(lt(abs(ld(1)-$MISTY),0.12),exp(-pow((ld(1)-$MISTY)/0.035,2))" \
      "*(0.7+0.18*sin(2*PI*(3*ld(0)+ld(1))+0.8*sin(ld(2)))+0.12*sin(2*PI*5*ld(0)-0.6*sin(ld(2))+0.7)),0));" \
    "st(8,1-0.55*(pow(X/W-0.5,2)+pow(Y/H-0.47,2)*1.3));" \
    "clip(255*ld(8)*(" \
      "if(lt(ld(4),1),(1-ld(4))*(" \
        "if(lt(ld(3),1),(st(9,max(1,max(${sky[1]},max(${sky[2]},${sky[3]}))));" \
          "${sky[c]}/ld(9)*(1-clip((ld(9)-1)/2,0,0.5))+${core[c]}*clip((ld(9)-1)/2,0,0.5))*(1-ld(3)),0)" \
        "+if(gt(ld(3),0),($far+($hor-$far)*0.35*clip(1-(ld(1)-ld(5))/0.08,0,1)+0.35*$sun*ld(6))*ld(3),0)" \
      "),0)" \
      "+if(gt(ld(4),0),$near*(1-0.5*clip((ld(1)-0.8)/0.2,0,1))*ld(4),0)" \
      "+0.55*$mistc*ld(7)*(1-0.75*ld(4))" \
      "+if(between(ld(1),$XLO,$XHI),0.35*$xc*($xterm)*(1-0.6*ld(3)),0)" \
    "),0,255)"
}

# scene_graph <width> <height> <rate> <frames>: filtergraph source of the
# current theme at the given size.
scene_graph() {
  printf "color=c=black:s=%dx%d:r=%s,trim=end_frame=%d,format=gbrp,geq=r='%s':g='%s':b='%s'" \
    "$1" "$2" "$3" "$4" "$(channel_expr 1)" "$(channel_expr 2)" "$(channel_expr 3)"
}

# make_scene <theme> <poster.jpg> <poster WxH> <loop.mp4> <video WxH>
make_scene() {
  local theme="$1" poster="$2" psize="$3" video="$4" vsize="$5"
  "theme_$theme"
  local pw=${psize%x*} ph=${psize#*x} vw=${vsize%x*} vh=${vsize#*x}

  echo "  $poster ($psize)"
  # A whisper of fixed-seed grain keeps the dark gradients from banding.
  printf '%s,format=yuvj420p,noise=c0s=7:c0f=u:all_seed=7[out]' \
    "$(scene_graph "$pw" "$ph" 1 1)" >"$work/poster.fg"
  ff -filter_complex_script "$work/poster.fg" -map '[out]' -frames:v 1 \
    -q:v 2 "$out/$poster"

  [ -n "${POSTERS_ONLY:-}" ] && return 0
  echo "  $video ($vsize, ${LOOP_SECONDS}s @ ${FPS} fps)"
  # One rendered frame past the end (T = loop length, the same picture as
  # T = 0) gives the blend for the last output frames something to aim at.
  printf '%s,framerate=fps=%d,trim=end_frame=%d,scale=%d:%d:flags=bicubic,format=yuv420p[out]' \
    "$(scene_graph $((vw / RENDER_DIV)) $((vh / RENDER_DIV)) "$RENDER_FPS" \
                   $((LOOP_SECONDS * RENDER_FPS + 1)))" \
    "$FPS" $((LOOP_SECONDS * FPS)) "$vw" "$vh" >"$work/video.fg"
  ff -filter_complex_script "$work/video.fg" -map '[out]' -an \
    -frames:v $((LOOP_SECONDS * FPS)) -r "$FPS" \
    -c:v libx264 -preset slow -crf 30 -profile:v high -level:v 4.0 \
    -pix_fmt yuv420p -g $((LOOP_SECONDS * FPS)) \
    -map_metadata -1 -fflags +bitexact -movflags +faststart \
    "$out/$video"
}

# ---------------------------------------------------------------------------
# Sound
#
# A soft D major pad (slightly detuned pairs for warmth) swells in and out
# under four bell-like notes rising A4 D5 F#5 A5; each bell is a few decaying
# partials, panned a little left or right. A short multi-tap echo adds room,
# a low-pass takes the edge off.
#
# 2.88 s is exactly 120 MP3 frames of 1152 samples at 48 kHz. The file carries
# no Xing/LAME header, so every decoder plays all 120 frames and the length
# is the same everywhere. LAME puts 1105 samples of delay in front and needs
# at least 576 samples of padding at the end, so we feed it 120*1152-1105-576
# samples; one more and it would spill into a 121st frame.
# ---------------------------------------------------------------------------

SOUND_RATE=48000
SOUND_FRAMES=120
SOUND_SECONDS=2.88
SOUND_SAMPLES=$((SOUND_FRAMES * 1152 - 1105 - 576))

# bell <start s> <freq Hz> <gain>
bell() {
  local t0="$1" f="$2" g="$3" d="(t-$1)"
  printf '+%s*gt(t,%s)*(1-exp(-%s/0.006))*(exp(-%s/0.9)*sin(2*PI*%s*%s)+0.35*exp(-%s/0.35)*sin(2*PI*%s*2*%s)+0.12*exp(-%s/0.15)*sin(2*PI*%s*3.01*%s))' \
    "$g" "$t0" "$d" "$d" "$f" "$d" "$d" "$f" "$d" "$d" "$f" "$d"
}

# pad tone <freq Hz> <gain>: two voices detuned by about 4 cents
pad() {
  printf '+%s*(sin(2*PI*%s*t)+sin(2*PI*%s*1.0023*t+1)+0.2*sin(2*PI*%s*2*t))' \
    "$2" "$1" "$1" "$1"
}

make_sound() {
  echo "  startup-sound.mp3 (${SOUND_SECONDS}s, ${SOUND_RATE} Hz, 256k CBR)"
  # pad envelope: slow rise over ~0.9 s, gentle fall to the end
  local penv="(pow(sin(PI*min(t/1.8,0.5)),2)*exp(-max(t-0.9,0)/1.6))"
  local padsum
  padsum="$(pad 146.83 0.30)$(pad 220.00 0.22)$(pad 293.66 0.16)$(pad 369.99 0.12)"
  local left="0.16*$penv*(0$padsum)"
  local right="$left"
  left+="$(bell 0.10 440.00 0.20)$(bell 0.40 587.33 0.13)$(bell 0.70 739.99 0.17)$(bell 1.00 880.00 0.10)"
  right+="$(bell 0.10 440.00 0.14)$(bell 0.40 587.33 0.19)$(bell 0.70 739.99 0.11)$(bell 1.00 880.00 0.16)"

  local secs
  secs=$(awk -v n="$SOUND_SAMPLES" -v r="$SOUND_RATE" 'BEGIN { printf "%.6f", n / r }')
  printf "aevalsrc=exprs='%s|%s':s=%d:d=%s,aecho=0.85:0.6:73|131|197:0.28|0.2|0.12,lowpass=f=5200,afade=t=in:d=0.03,afade=t=out:st=%s:d=0.95,volume=2.4,atrim=end_sample=%d[out]" \
    "$left" "$right" "$SOUND_RATE" "$secs" \
    "$(awk -v s="$secs" 'BEGIN { printf "%.3f", s - 0.95 }')" "$SOUND_SAMPLES" \
    >"$work/sound.fg"
  ff -filter_complex_script "$work/sound.fg" -map '[out]' \
    -c:a libmp3lame -b:a 256k -ar "$SOUND_RATE" -ac 2 \
    -map_metadata -1 -fflags +bitexact -write_xing 0 -id3v2_version 0 \
    "$out/startup-sound.mp3"

  # 256 kbit/s at 48 kHz is 768 bytes a frame, with no padding slots.
  local size want=$((SOUND_FRAMES * 768))
  size=$(wc -c <"$out/startup-sound.mp3")
  if [ "$size" -ne "$want" ]; then
    echo "make-media.sh: startup-sound.mp3 is $size bytes, expected $want" \
         "($SOUND_FRAMES frames = ${SOUND_SECONDS}s)" >&2
    exit 1
  fi
}

# ---------------------------------------------------------------------------

only="${ONLY:-all}"

echo "Writing start-up media to $out"
case "$only" in all|sound) make_sound ;; esac
case "$only" in all|onboarding)
  make_scene onboarding startup-bg.jpg 1600x1004 startup-bg-onboarding.mp4 1280x804 ;; esac
case "$only" in all|sword)
  make_scene sword startup-bg-sword.jpg 1280x720 startup-bg-sword.mp4 1280x720 ;; esac
case "$only" in all|village)
  make_scene village startup-bg-village.jpg 1280x720 startup-bg-village.mp4 1280x720 ;; esac
case "$only" in all|wildwest)
  make_scene wildwest startup-bg-wildwest.jpg 1280x720 startup-bg-wildwest.mp4 1280x720 ;; esac
echo "Done."
