// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "cli_lens.h"
#include "cli_options.h"
#include "prisel_estimate.h"

namespace prisel::cli {

namespace {

// The length of the printable UTF-8 character at s[i] (no control
// character, C1 ones included), or 0.
std::size_t
printable_char (std::string_view s, std::size_t i)
{
  const auto b = [&s] (std::size_t k) { return static_cast<unsigned char> (s[k]); };
  const unsigned c = b (i);
  if (c < 0x80)
    return c >= 0x20 && c != 0x7F ? 1 : 0;
  const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size ())
    return 0;
  unsigned cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; k++)
    {
      if ((b (i + k) & 0xC0) != 0x80)
        return 0;
      cp = (cp << 6) | (b (i + k) & 0x3F);
    }
  const unsigned lowest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
  if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0))
    return 0;
  return n;
}

bool
all_printable (std::string_view s)
{
  for (std::size_t i = 0; i < s.size ();)
    {
      const std::size_t n = printable_char (s, i);
      if (!n)
        return false;
      i += n;
    }
  return true;
}

// s with what is not printable escaped; `also` are characters escaped
// with a backslash as well.
std::string
escaped (std::string_view s, std::string_view also)
{
  std::string out;
  for (std::size_t i = 0; i < s.size ();)
    {
      const std::size_t n = printable_char (s, i);
      if (n == 1 && also.find (s[i]) != std::string_view::npos)
        {
          out += '\\';
          out += s[i];
        }
      else if (n)
        out.append (s.substr (i, n));
      else
        {
          const unsigned char c = static_cast<unsigned char> (s[i]);
          char e[5];
          switch (c)
            {
            case '\n':
              out += "\\n";
              break;
            case '\t':
              out += "\\t";
              break;
            case '\r':
              out += "\\r";
              break;
            default:
              std::snprintf (e, sizeof e, "\\x%02x", c);
              out += e;
            }
          i += 1;
          continue;
        }
      i += n;
    }
  return out;
}

// True when s is UTF-8 throughout (no overlong forms, surrogates or
// code points past U+10FFFF).
bool
valid_utf8 (const std::string &s)
{
  for (std::size_t i = 0; i < s.size ();)
    {
      const unsigned char c = static_cast<unsigned char> (s[i]);
      const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (n == 0 || c > 0xF4 || i + n > s.size ())
        return false;
      unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
      for (std::size_t k = 1; k < n; k++)
        {
          const unsigned char b = static_cast<unsigned char> (s[i + k]);
          if ((b & 0xC0) != 0x80)
            return false;
          cp = (cp << 6) | (b & 0x3F);
        }
      static const unsigned lowest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
      if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += n;
    }
  return true;
}

} // namespace

std::string
shown_name (std::string_view s)
{
  return all_printable (s) ? std::string (s) : "$'" + escaped (s, "\\'") + "'";
}

std::string
quoted_name (std::string_view s)
{
  return all_printable (s) ? "'" + std::string (s) + "'" : shown_name (s);
}

std::string
printable (std::string_view s)
{
  return all_printable (s) ? std::string (s) : escaped (s, "");
}

// A JSON string literal of s, UTF-8 passed through.  Bytes that are not
// UTF-8 have no place in JSON: such a string (a file name, say) is given
// as the messages show it, $'...' with C escapes.
std::string
json_string (const std::string &text)
{
  const std::string s = valid_utf8 (text) ? text : shown_name (text);
  std::string out = "\"";
  for (const unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += static_cast<char> (c);
        }
      else if (c < 0x20)
        {
          char esc[8];
          std::snprintf (esc, sizeof esc, "\\u%04x", c);
          out += esc;
        }
      else
        out += static_cast<char> (c);
    }
  return out + "\"";
}

namespace {

// Whether the estimate e left the amount `name` unmeasured (the image does
// not constrain it).
bool
unmeasured (const EstimateResult *e, const char *name)
{
  if (!e || !e->measured)
    return false;
  for (int a = 0; a < AMOUNT_COUNT; ++a)
    if (std::strcmp (amount_name (a), name) == 0)
      return !e->amount_measured[a];
  return false;
}

// The amounts of c as options ("--blue 1.2000 ...", '-' for '_'), or as
// JSON members ("\"blue\": 1.200000, ..."), each in `format`.  An amount
// the estimate e did not measure is null in JSON and left out of the
// options.
std::string
amounts_text (const Correction &c, bool json, const char *format, const EstimateResult *e = nullptr)
{
  std::string out;
  char buf[64];
  auto add = [&] (const char *name, double v) {
    std::string n = name;
    if (!json)
      for (char &ch : n)
        ch = ch == '_' ? '-' : ch;
    const bool hidden = unmeasured (e, name);
    if (hidden && !json)
      return;
    if (hidden)
      std::snprintf (buf, sizeof buf, "null");
    else
      std::snprintf (buf, sizeof buf, format, v);
    out += (out.empty () ? "" : json ? ", " : " ") + (json ? "\"" + n + "\": " : "--" + n + " ") + buf;
  };
#define PRISEL_AMOUNT_TEXT(name, channel, field) add (#name, c.channel.field);
  PRISEL_AMOUNTS (PRISEL_AMOUNT_TEXT)
#undef PRISEL_AMOUNT_TEXT
  return out;
}

} // namespace

std::string
estimate_line (const std::string &file, const EstimateResult &e, bool json, const LensMatch *lens, int width,
               int height)
{
  Correction est = { {}, {}, PRISEL_INTERP_LINEAR };
  apply_estimate (e, &est);
  // How far apart the profile's and the estimate's source positions lie at
  // the corners; unknown without a measured estimate.
  double apart = std::numeric_limits<double>::quiet_NaN ();
  Correction profile = est;
  if (lens && lens->found)
    {
      profile = with_profile (est, lens->profile);
      if (e.measured)
        apart = corner_error (width, height, est, profile);
    }
  // The amounts the image does not constrain, by name.
  std::string hidden;
  for (int a = 0; a < AMOUNT_COUNT; ++a)
    if (unmeasured (&e, amount_name (a)))
      hidden += std::string (hidden.empty () ? "" : ", ")
                + (json ? std::string ("\"") + amount_name (a) + "\"" : amount_name (a));
  char buf[512];
  if (json)
    {
      char unc[32] = "null";
      if (std::isfinite (e.uncertainty))
        std::snprintf (unc, sizeof unc, "%.4f", e.uncertainty);
      std::snprintf (buf, sizeof buf,
                     ", \"confidence\": %.4f, \"reliable\": %s, "
                     "\"uncertainty\": %s, \"measured\": %s, \"chroma\": \"%s\", \"nonlinear\": %s, ",
                     e.confidence, e.reliable ? "true" : "false", unc, e.measured ? "true" : "false",
                     chroma_name (e.chroma), e.nonlinear ? "true" : "false");
      std::string line = "{\"file\": " + json_string (file) + ", " + amounts_text (est, true, "%.6f", &e) + buf
                         + "\"not_measured\": [" + hidden + "], \"reason\": " + json_string (e.reason)
                         + ", \"note\": " + json_string (e.note);
      if (lens)
        {
          line += ", \"profile\": {\"found\": ";
          if (lens->found)
            {
              const prisel::lens::Profile &p = lens->profile;
              char d[64] = "null";
              if (std::isfinite (apart))
                std::snprintf (d, sizeof d, "%.4f", apart);
              std::snprintf (buf, sizeof buf, ", \"focal\": %.17g, \"crop\": %.17g, ", p.focal, p.crop);
              line += "true, \"camera\": " + json_string (p.camera) + ", \"lens\": " + json_string (p.lens)
                      + ", \"model\": " + json_string (p.model) + buf + amounts_text (profile, true, "%.17g")
                      + ", \"corner_distance\": " + d + "}";
            }
          else
            line += "false, \"reason\": " + json_string (lens->why) + "}";
        }
      return line + "}";
    }
  std::string line = shown_name (file) + ": " + amounts_text (est, false, "%.4f", &e);
  std::snprintf (buf, sizeof buf, " (confidence %.2f, ", e.confidence);
  line += buf;
  if (!hidden.empty ())
    line += "not measured: " + hidden + ", ";
  if (std::isfinite (e.uncertainty))
    {
      std::snprintf (buf, sizeof buf, "uncertainty %.2f px, ", e.uncertainty);
      line += buf;
    }
  line += e.reliable ? std::string ("reliable)") : "unreliable: " + e.reason + ")";
  if (!e.note.empty ())
    line += "; note: " + e.note;
  if (lens && lens->found)
    {
      const prisel::lens::Profile &p = lens->profile;
      std::snprintf (buf, sizeof buf, " at %g mm (%s): ", p.focal, p.model.c_str ());
      line += "\n" + shown_name (file) + ": lens profile of the " + printable (p.lens) + " on the "
              + printable (p.camera) + buf + amounts_text (profile, false, "%.4f");
      if (std::isfinite (apart))
        {
          std::snprintf (buf, sizeof buf, " (%.2f px from the estimate at the corners)", apart);
          line += buf;
        }
      else
        line += " (the estimate measured nothing to compare)";
    }
  return line;
}

} // namespace prisel::cli
