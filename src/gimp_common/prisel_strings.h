/* SPDX-License-Identifier: GPL-3.0-or-later */
/* What the GIMP plug-ins and the GEGL operation say, each text once: the
 * names they register, the menu entries, blurbs and help, the dialogs'
 * titles and labels, the interpolation modes and the messages.
 *
 * Plain C string literals, so that the GEGL operation's C side uses them
 * as they are and GIMP 3's texts can be joined with others at compile time.
 * Every text a user reads is a literal of its own, in the form the hosts
 * show it; the names under "Names" are identifiers, never shown as text.
 * The GIMP 2.10 texts are that plug-in's registered and documented ones:
 * they stay byte for byte. */
#ifndef PRISEL_STRINGS_H
#define PRISEL_STRINGS_H

#include "prisel/correction.h"

#ifndef PRISEL_VERSION
#error "PRISEL_VERSION is the project's version: link prisel_gimp_common"
#endif

/* Names. */

#define PRISEL_GIMP2_PROC  "Prisel"               /* GIMP 2.10's procedure */
#define PRISEL_PROC        "plug-in-prisel"       /* GIMP 3's procedure; both dialogs' help id */
#define PRISEL_AUTO_PROC   "plug-in-prisel-auto"  /* prisel-auto in both GIMPs */
#define PRISEL_BINARY      "prisel"               /* gimp_ui_init's program name, the dialog's role */
#define PRISEL_GEGL_OP     "prisel:chromatic-aberration"
#define PRISEL_MENU_PATH   "<Image>/Filters/Colors"
#define PRISEL_IMAGE_TYPES "RGB*"
#define PRISEL_AUTHOR      "Prisel developers"
#define PRISEL_COPYRIGHT   "Prisel developers"
#define PRISEL_DATE        "2026"

/* Menu entries and titles. */

#define PRISEL_MENU_LABEL      "Chromatic Aberration..."
#define PRISEL_AUTO_MENU_LABEL "Chromatic Aberration (Auto)..."
/* The dialog's, the non-destructive filter's and the operation's title. */
#define PRISEL_TITLE           "Chromatic Aberration"
#define PRISEL_HELP_TITLE      "Chromatic Aberration Help"

/* The procedures' documentation. */

/* Both procedures' blurb, with the project's version.  GIMP 2.10's stays
 * "Prisel Version 3.0.2" (prisel_gimp2_blurb.h). */
#define PRISEL_BLURB "Prisel Version " PRISEL_VERSION
#define PRISEL_HELP                                       \
  "Fix chromatic aberration caused by imperfect lens.  "  \
  "It works by shifting red and blue components of "      \
  "image pixels in the specified amounts."
#define PRISEL_AUTO_BLURB "Measure and correct chromatic aberration"
#define PRISEL_AUTO_HELP                                          \
  "Measures how far the red and blue channels are "               \
  "scaled and shifted against green, then corrects "              \
  "them with Prisel.  Interactively the Prisel dialog "           \
  "opens already set to the measured amounts."

/* The amounts as the procedures document them (arguments, prisel-auto's
 * return values). */
#define PRISEL_BLUE_BLURB       "Blue amount (lateral)"
#define PRISEL_RED_BLURB        "Red amount (lateral)"
#define PRISEL_X_BLUE_BLURB     "Blue amount (x axis)"
#define PRISEL_X_RED_BLURB      "Red amount (x axis)"
#define PRISEL_Y_BLUE_BLURB     "Blue amount (y axis)"
#define PRISEL_Y_RED_BLURB      "Red amount (y axis)"
#define PRISEL_R2_BLUE_BLURB    "Blue amount (curve, r squared)"
#define PRISEL_R2_RED_BLURB     "Red amount (curve, r squared)"
#define PRISEL_R3_BLUE_BLURB    "Blue amount (curve, r cubed)"
#define PRISEL_R3_RED_BLURB     "Red amount (curve, r cubed)"
#define PRISEL_CONFIDENCE_BLURB "Confidence of the estimate, 0 to 1"

/* GIMP 2.10's other arguments (both plug-ins). */
#define PRISEL_GIMP2_RUN_MODE_BLURB      "Interactive, non-interactive"
#define PRISEL_GIMP2_IMAGE_BLURB         "Input image"
#define PRISEL_GIMP2_DRAWABLE_BLURB      "Input drawable"
#define PRISEL_GIMP2_INTERPOLATION_BLURB "Interpolation 0=None/1=Linear/2=Cubic"

/* GIMP 3's arguments: the amounts' labels (each with a mnemonic of its
 * own, none a dialog button's), the interpolation's, and the others'. */
#define PRISEL_GIMP3_BLUE_LABEL          "_Blue"
#define PRISEL_GIMP3_RED_LABEL           "R_ed"
#define PRISEL_GIMP3_X_BLUE_LABEL        "_X blue"
#define PRISEL_GIMP3_X_RED_LABEL         "X re_d"
#define PRISEL_GIMP3_Y_BLUE_LABEL        "Y bl_ue"
#define PRISEL_GIMP3_Y_RED_LABEL         "_Y red"
#define PRISEL_GIMP3_R2_BLUE_LABEL       "_Quadratic growth blue"
#define PRISEL_GIMP3_R2_RED_LABEL        "Qu_adratic growth red"
#define PRISEL_GIMP3_R3_BLUE_LABEL       "Cubic _growth blue"
#define PRISEL_GIMP3_R3_RED_LABEL        "Cubic gro_wth red"
#define PRISEL_GIMP3_INTERPOLATION_LABEL "_Interpolation"
#define PRISEL_GIMP3_INTERPOLATION_BLURB "Interpolation"
#define PRISEL_GIMP3_FILTER_LABEL        "_Non-destructive filter"
#define PRISEL_GIMP3_FILTER_BLURB                                   \
  "Add the correction as a filter that stays editable in the "      \
  "layer's filter list (needs the GEGL operation " PRISEL_GEGL_OP ")"
#define PRISEL_GIMP3_SATURATION_LABEL    "Preview sa_turation"
#define PRISEL_GIMP3_SATURATION_BLURB    "Saturation boost of the preview only, percent"
#define PRISEL_GIMP3_PREVIEW_LABEL       "_Preview"
#define PRISEL_GIMP3_PREVIEW_BLURB       "Show the correction in the preview"

/* The dialogs. */

/* The frames, blue above red in each. */
#define PRISEL_LATERAL_FRAME "Lateral"
#define PRISEL_X_AXIS_FRAME  "X axis"
#define PRISEL_Y_AXIS_FRAME  "Y axis"
/* GIMP 3's only: the curve amounts, and the button that fills the amounts
 * from the image's lens profile. */
#define PRISEL_CURVE_FRAME   "Curve"
#define PRISEL_GIMP3_LENS_BUTTON "_From lens profile"
#define PRISEL_GIMP3_LENS_TOOLTIP                                               \
  "Set the amounts from lensfun's profile of the lens the image's metadata "   \
  "names (camera, lens and focal length).  Meant for the whole, uncropped "    \
  "photograph, from a raw converter or a lens the camera does not correct."

/* GIMP 2.10's labels: only the settings and the "Lateral" frame have
 * mnemonics; the axis frames share the plain ones. */
#define PRISEL_GIMP2_SATURATION_LABEL    "Preview _saturation:"
#define PRISEL_GIMP2_INTERPOLATION_LABEL "_Interpolation:"
#define PRISEL_GIMP2_LATERAL_BLUE_LABEL  "_Blue:"
#define PRISEL_GIMP2_LATERAL_RED_LABEL   "_Red:"
#define PRISEL_GIMP2_BLUE_LABEL          "Blue:"
#define PRISEL_GIMP2_RED_LABEL           "Red:"

/* Help's text, in a box of its own titled PRISEL_HELP_TITLE. */
#define PRISEL_HELP_TEXT                                                   \
  "Select the amount in pixels to shift for blue and red components of "  \
  "image.  Lateral chromatic aberration means there is no aberration at "  \
  "the image center but it increases gradually toward the edge of image.  " \
  "X axis and Y axis aberrations mean the amount of aberration is the "    \
  "same throughout the image.\n\n"                                         \
  "For lateral aberration, the number of pixel is the amount shifted at "  \
  "the extreme edge of the image (width or height whatever is the "        \
  "larger), and positive number means moving in outward direction.\n\n"    \
  "For X axis and Y axis, the number of pixel is the actual shift, and "   \
  "positive number means moving rightward or downward."

/* The interpolation modes, in the order the hosts list them: X (id, value,
 * nick, label) with id the mode's C name, value the model's PRISEL_INTERP_*,
 * nick the mode's name in scripts, stored settings and the GEGL
 * operation's enum, and label what the dialogs show. */
#define PRISEL_INTERPOLATIONS(X)                                    \
  X (NONE,   PRISEL_INTERP_NONE,   "none",   "None (Fastest)")      \
  X (LINEAR, PRISEL_INTERP_LINEAR, "linear", "Linear")              \
  X (CUBIC,  PRISEL_INTERP_CUBIC,  "cubic",  "Cubic (Best)")

/* The nick of the mode with this value; NULL for a value outside them. */
static inline const char *
prisel_interpolation_nick (int value)
{
#define PRISEL_NICK_OF(id, v, nick, label) \
  if (value == (v))                        \
    return nick;
  PRISEL_INTERPOLATIONS (PRISEL_NICK_OF)
#undef PRISEL_NICK_OF
  return 0;
}

/* The GEGL operation's properties. */

#define PRISEL_GEGL_BLUE_LABEL   "Lateral blue"
#define PRISEL_GEGL_RED_LABEL    "Lateral red"
#define PRISEL_GEGL_X_BLUE_LABEL "X axis blue"
#define PRISEL_GEGL_X_RED_LABEL  "X axis red"
#define PRISEL_GEGL_Y_BLUE_LABEL "Y axis blue"
#define PRISEL_GEGL_Y_RED_LABEL  "Y axis red"
#define PRISEL_GEGL_R2_BLUE_LABEL "Quadratic growth blue"
#define PRISEL_GEGL_R2_RED_LABEL  "Quadratic growth red"
#define PRISEL_GEGL_R3_BLUE_LABEL "Cubic growth blue"
#define PRISEL_GEGL_R3_RED_LABEL  "Cubic growth red"
#define PRISEL_GEGL_BLUE_BLURB                                          \
  "Blue amount (lateral): pixels at the edge of the longer side, "      \
  "positive moves the channel outward"
#define PRISEL_GEGL_RED_BLURB                                           \
  "Red amount (lateral): pixels at the edge of the longer side, "       \
  "positive moves the channel outward"
#define PRISEL_GEGL_X_BLUE_BLURB "Blue amount (x axis): pixels, positive moves the channel right"
#define PRISEL_GEGL_X_RED_BLURB  "Red amount (x axis): pixels, positive moves the channel right"
#define PRISEL_GEGL_Y_BLUE_BLURB "Blue amount (y axis): pixels, positive moves the channel down"
#define PRISEL_GEGL_Y_RED_BLURB  "Red amount (y axis): pixels, positive moves the channel down"
#define PRISEL_GEGL_R2_BLUE_BLURB                                          \
  "Blue amount (curve, r squared): pixels at half the longer side from a "  \
  "term that grows with the square of the distance from the centre, "       \
  "positive moves the channel outward"
#define PRISEL_GEGL_R2_RED_BLURB                                           \
  "Red amount (curve, r squared): pixels at half the longer side from a "   \
  "term that grows with the square of the distance from the centre, "       \
  "positive moves the channel outward"
#define PRISEL_GEGL_R3_BLUE_BLURB                                          \
  "Blue amount (curve, r cubed): pixels at half the longer side from a "    \
  "term that grows with the cube of the distance from the centre, "         \
  "positive moves the channel outward"
#define PRISEL_GEGL_R3_RED_BLURB                                           \
  "Red amount (curve, r cubed): pixels at half the longer side from a "     \
  "term that grows with the cube of the distance from the centre, "         \
  "positive moves the channel outward"
#define PRISEL_GEGL_INTERPOLATION_LABEL "Interpolation"
#define PRISEL_GEGL_INTERPOLATION_BLURB "How red and blue are resampled"
#define PRISEL_GEGL_CATEGORIES "enhance"
#define PRISEL_GEGL_DESCRIPTION                                         \
  "Fix chromatic aberration caused by imperfect lens: "                 \
  "scales and shifts the red and blue channels against "                \
  "green, about the centre of the layer (Prisel)."

/* Messages of both GIMPs. */

#define PRISEL_MSG_AMOUNTS_NOT_FINITE "The amounts must be finite numbers."
#define PRISEL_MSG_MEASURING          "Measuring colour fringes..."

/* GIMP 2.10's messages.  %s: the drawable's name; the second %s of the
 * group lock: the group's. */

#define PRISEL_GIMP2_MSG_TOO_FEW_ARGS                                    \
  "Chromatic Aberration takes at least 3 arguments: "                   \
  "run mode, image and drawable."
#define PRISEL_GIMP2_MSG_ARG_COUNT                                       \
  "A non-interactive call takes 5 to 10 arguments: run "                \
  "mode, image, drawable, blue, red, then interpolation, "              \
  "x-blue, x-red, y-blue and y-red (those left out are 0)."
#define PRISEL_GIMP2_MSG_INTERPOLATION                                   \
  "The interpolation must be 0 (none), 1 (linear) or 2 "                \
  "(cubic)."
#define PRISEL_GIMP2_MSG_RGB_ONLY                                        \
  "Chromatic Aberration corrects RGB and RGBA "                         \
  "layers only."
#define PRISEL_GIMP2_MSG_NO_DISPLAY                                      \
  "Chromatic Aberration cannot open its dialog: there "                 \
  "is no display.  Call it with RUN-NONINTERACTIVE "                    \
  "and the settings, or with RUN-WITH-LAST-VALS."
#define PRISEL_GIMP2_MSG_GROUP                                           \
  "\"%s\" is a layer group, whose pixels come "                         \
  "from its layers: select one of its layers "                          \
  "instead."
#define PRISEL_GIMP2_MSG_LOCKED                                          \
  "The pixels of \"%s\" are locked: "                                   \
  "unlock them in the Layers dialog "                                   \
  "first."
#define PRISEL_GIMP2_MSG_GROUP_LOCKED                                    \
  "The pixels of \"%s\" are locked by "                                 \
  "its layer group \"%s\": unlock them "                                \
  "in the Layers dialog first."
#define PRISEL_GIMP2_MSG_OTHER_IMAGE                                     \
  "\"%s\" belongs to another image than the "                           \
  "one the call names: pass its own image."
#define PRISEL_GIMP2_MSG_LAYER_MASK                                      \
  "\"%s\" is a layer mask: Chromatic Aberration "                       \
  "corrects the colours of an RGB layer; select "                       \
  "the layer itself."
#define PRISEL_GIMP2_MSG_CHANNEL                                         \
  "\"%s\" is a channel: Chromatic Aberration "                          \
  "corrects the colours of an RGB layer."
#define PRISEL_GIMP2_MSG_INDEXED                                         \
  "\"%s\" is in an indexed image: convert the "                         \
  "image to RGB first (Image > Mode > RGB)."
#define PRISEL_GIMP2_MSG_GRAY                                            \
  "\"%s\" is in a grayscale image: convert the "                        \
  "image to RGB first (Image > Mode > RGB)."
#define PRISEL_GIMP2_MSG_NOT_RGB                                         \
  "\"%s\" is not an RGB layer: Chromatic "                              \
  "Aberration corrects RGB layers only."

/* GIMP 3's messages. */

#define PRISEL_GIMP3_MSG_ONE_DRAWABLE "Chromatic Aberration works with exactly one drawable."
#define PRISEL_GIMP3_MSG_RGB_ONLY     "Chromatic Aberration works on RGB layers only."
#define PRISEL_GIMP3_MSG_GROUP        "Chromatic Aberration cannot change a layer group; pick one of its layers."
#define PRISEL_GIMP3_MSG_LOCKED       "The layer's pixels are locked."
#define PRISEL_GIMP3_MSG_OTHER_IMAGE                                         \
  "The drawable belongs to another image than the one the call names: "     \
  "pass its own image."
#define PRISEL_GIMP3_MSG_FILTER_ON_SELECTION                                 \
  "A non-destructive filter corrects the whole layer: GIMP would hand it "  \
  "only the selected area, and centre the correction there.  Select None "  \
  "first, or correct the selection as it is."
/* The box that says why "From lens profile" found no profile: its title and
 * text; %s: what the metadata names (PRISEL_GIMP3_MSG_LENS_FOUND, or
 * PRISEL_GIMP3_MSG_LENS_NO_METADATA), then why nothing matched, as the lens
 * library gives it. */
#define PRISEL_GIMP3_LENS_TITLE "No Lens Profile"
#define PRISEL_GIMP3_MSG_NO_LENS_PROFILE                                     \
  "%s\n\nNo lens profile matches: %s.  The amounts are as they were."
/* %s: camera maker and model, lens model, focal length in mm; an empty
 * one shows as PRISEL_GIMP3_MSG_LENS_UNKNOWN. */
#define PRISEL_GIMP3_MSG_LENS_FOUND                                          \
  "Camera: %s\nLens: %s\nFocal length: %s"
#define PRISEL_GIMP3_MSG_LENS_UNKNOWN     "(not in the metadata)"
/* %g: the focal length in millimetres. */
#define PRISEL_GIMP3_MSG_LENS_FOCAL       "%g mm"
#define PRISEL_GIMP3_MSG_LENS_NO_METADATA "The image carries no metadata."
/* Beside the button once it has set the amounts; %s: the lens and the
 * camera as lensfun names them, the focal length (PRISEL_GIMP3_MSG_LENS_FOCAL). */
#define PRISEL_GIMP3_MSG_LENS_APPLIED     "Profile of the %s on the %s at %s"
/* %s: PRISEL_GEGL_OP. */
#define PRISEL_GIMP3_MSG_NO_GEGL_OP                                          \
  "The GEGL operation %s is not installed, so the correction "              \
  "cannot be a non-destructive filter (scripts/install.sh "                 \
  "installs it)."

#endif
