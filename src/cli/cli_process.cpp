// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_process.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "cli_bands.h"
#include "cli_measure.h"
#include "cli_output.h"
#include "cli_source.h"
#include "cli_write.h"

namespace prisel::cli {

namespace {

// Waits for a decoder that may still run: its warnings are told, its
// failure reported as the input's.
bool
decoded (const Job &job, SourceImage &src, Reporter &reporter)
{
  std::vector<std::string> warnings;
  std::string why;
  if (!finish_decoding (src, &warnings, &why))
    {
      reporter.error (shown_name (job.input), why);
      return false;
    }
  for (const auto &w : warnings)
    reporter.warning (shown_name (job.input), w);
  return true;
}

// Why `in` cannot be corrected into `output` with these options, or "";
// the rectangle corrected in *x1 .. *y2.
std::string
refusal (const Options &opts, const std::string &output, Format format, const Pixels &in, int *x1, int *x2, int *y1,
         int *y2)
{
  *x1 = 0, *x2 = in.width, *y1 = 0, *y2 = in.height;
  if (opts.region)
    {
      const Region &r = *opts.region;
      if (static_cast<long long> (r.x) + r.w > in.width || static_cast<long long> (r.y) + r.h > in.height)
        return "region " + std::to_string (r.x) + "," + std::to_string (r.y) + "," + std::to_string (r.w) + ","
               + std::to_string (r.h) + " is outside the " + std::to_string (in.width) + "x"
               + std::to_string (in.height) + " image";
      *x1 = r.x;
      *x2 = r.x + r.w;
      *y1 = r.y;
      *y2 = r.y + r.h;
    }
  if (in.bpp == 4 && !holds_alpha (format))
    return "its output " + quoted_name (output) + " is JPEG, which cannot hold the alpha channel; name it .png or .tif";
  // The depth written: the input's unless --depth says; never lost without
  // being asked.
  const Depth out_depth = opts.depth.value_or (in.depth);
  if ((format == Format::jpeg && out_depth != Depth::u8) || (format == Format::png && out_depth == Depth::f32))
    {
      const bool jpeg = format == Format::jpeg;
      return "its output " + quoted_name (output)
             + (jpeg ? " is JPEG, which holds 8-bit samples only" : " is PNG, which cannot hold floating-point samples")
             + "; give " + (jpeg ? "--depth 8" : "--depth 16") + " to convert the " + depth_name (in.depth)
             + " image, or name it " + (jpeg ? ".png or .tif" : ".tif");
    }
  return "";
}

// One image corrected at the deeper of its depth and the depth written
// (widened before, once the whole image is decoded; narrowed after), as
// rows the encoder takes run by run, while a JPEG may still be decoding.
class ImageRows : public OutputRows
{
public:
  ImageRows (Pixels &&in, const Correction &correction, int x1, int x2, int y1, int y2, const Options &opts,
             Depth out, std::shared_ptr<Decoding> decoding)
    : OutputRows (in.width, in.height, in.bpp, out),
      corrected_ (std::move (in), correction, x1, x2, y1, y2,
                  opts.preview_saturation ? Pass::preview : Pass::final,
                  PreviewOptions{ opts.preview_saturation.value_or (0.0) }, decoding),
      narrowed_ (corrected_, out)
  {
  }
  void make (int y, int n, std::uint8_t *dst, int threads) const override
  {
    (depth == corrected_.depth ? static_cast<const OutputRows &> (corrected_) : narrowed_).make (y, n, dst, threads);
  }
  void release () override { corrected_.release (); }

private:
  CorrectedRows corrected_;
  ConvertedRows narrowed_;
};

// Rows held whole, as they are to be written.
class PixelRows : public OutputRows
{
public:
  explicit PixelRows (Pixels &&px) : OutputRows (px.width, px.height, px.bpp, px.depth), px_ (std::move (px)) {}
  void make (int y, int n, std::uint8_t *dst, int) const override
  {
    std::memcpy (dst, px_.row (y), px_.stride () * static_cast<std::size_t> (n));
  }
  void release () override { px_.reset (); }

private:
  Pixels px_;
};

// True when --as-displayed turns an image of this orientation.
bool
turned (const Options &opts, int orientation)
{
  return opts.as_displayed && orientation >= 2 && orientation <= 8;
}

// The rows of an image corrected as displayed, put back in the order it
// is stored in (and which its orientation tag describes).
std::unique_ptr<OutputRows>
back_to_stored (OutputRows &displayed, int orientation, int threads)
{
  Pixels d (displayed.width, displayed.height, displayed.bpp, displayed.depth);
  displayed.make (0, displayed.height, d.data (), threads);
  displayed.release ();
  return std::make_unique<PixelRows> (stored_pixels (d, orientation));
}

// The working depth of an image of depth `in` written at `out`.
Depth
working_depth (Depth in, Depth out)
{
  return std::max (in, out);
}

// The pages after the first of a TIFF, each read and corrected on its own
// (its own centre, depth and, with --auto, its own estimate) when the
// encoder reaches it.
class LaterPages : public MorePages
{
public:
  LaterPages (const Options &opts, const Job &job, const SourceImage &src, int threads,
              std::vector<std::string> *warnings, OutputRows *first, const Reserve &reserve)
    : opts_ (opts), job_ (job), src_ (src), threads_ (threads), warnings_ (warnings), first_ (first),
      reserve_ (reserve)
  {
  }
  int count () const override { return src_.pages - 1; }
  std::uint64_t bytes () const override
  {
    const auto &sizes = src_.page_bytes;
    std::uint64_t all = 0;
    for (std::size_t i = 1; i < sizes.size (); i++)
      all += sizes[i] * (opts_.depth ? sample_bytes (*opts_.depth) : 1);
    return all;
  }
  // True when a page failed for what it is rather than in the writing.
  bool refused () const { return refused_; }

  std::unique_ptr<OutputRows> page (int i, EncodeMeta *meta, std::string *why) override
  {
    refused_ = true;
    // The first page is written by now: its pixels go before the next
    // page's come.
    first_->release ();
    const std::string name = "page " + std::to_string (i + 1) + ": ";
    Pixels px;
    PageMeta pm;
    if (!read_page (job_.input, src_, i, threads_, opts_.max_pixels, px, pm, why, reserve_))
      {
        *why = name + *why;
        return nullptr;
      }
    for (const auto &w : pm.warnings)
      warnings_->push_back (name + w);
    if (turned (opts_, pm.plain.orientation))
      px = oriented_pixels (px, pm.plain.orientation);
    int x1, x2, y1, y2;
    if (const std::string no = refusal (opts_, job_.output, *job_.format, px, &x1, &x2, &y1, &y2); !no.empty ())
      {
        *why = name + no;
        return nullptr;
      }
    Correction params;
    std::string warning;
    if (!settings_for (opts_, px, 0, 0, threads_, &params, why, &warning))
      {
        *why = name + *why;
        return nullptr;
      }
    if (!warning.empty ())
      warnings_->push_back (name + warning);
    page_metadata (pm, *meta);
    const Depth out = opts_.depth.value_or (px.depth), working = working_depth (px.depth, out);
    if (px.depth != working)
      px = converted_pixels (px, working);
    refused_ = false;
    auto rows = std::make_unique<ImageRows> (std::move (px), params, x1, x2, y1, y2, opts_, out,
                                             nullptr);
    if (turned (opts_, pm.plain.orientation))
      return back_to_stored (*rows, pm.plain.orientation, threads_);
    return rows;
  }

private:
  const Options &opts_;
  const Job &job_;
  const SourceImage &src_;
  int threads_;
  std::vector<std::string> *warnings_;
  OutputRows *first_;
  const Reserve &reserve_;
  bool refused_ = false;
};

bool
correct_file (const Options &opts, const Job &job, SourceImage &src, const Correction &params, int threads,
              int slot, Reporter &reporter, const Reserve &reserve)
{
  Pixels &in = src.image;
  int x1, x2, y1, y2;
  if (const std::string no = refusal (opts, job.output, *job.format, in, &x1, &x2, &y1, &y2); !no.empty ())
    {
      reporter.error (shown_name (job.input), no);
      return false;
    }
  // Every page is corrected, or none: a file of several pages goes only
  // where they can all go.
  if (src.pages > 1 && *job.format != Format::tiff)
    {
      reporter.error (shown_name (job.input), "holds " + std::to_string (src.pages) + " pages, and its output "
                                                  + quoted_name (job.output)
                                                  + " can hold only one; name it .tif to correct them all");
      return false;
    }
  const Depth out_depth = opts.depth.value_or (in.depth), working = working_depth (in.depth, out_depth);
  if (in.depth != working)
    {
      if (!decoded (job, src, reporter))
        return false;
      in = converted_pixels (in, working);
    }
  ImageRows rows (std::move (in), params, x1, x2, y1, y2, opts, out_depth, src.decoding);
  std::unique_ptr<OutputRows> stored;
  if (turned (opts, src.orientation))
    stored = back_to_stored (rows, src.orientation, threads);
  OutputRows &written = stored ? *stored : rows;

  WriteOptions wo;
  wo.threads = threads;
  wo.slot = slot;
  wo.jpeg_quality = opts.quality;
  std::vector<std::string> warnings;
  wo.warnings = &warnings;
  LaterPages pages (opts, job, src, threads, &warnings, &written, reserve);
  if (src.pages > 1)
    wo.more_pages = &pages;
  std::string why;
  bool ok = false;
  try
    {
      ok = write_result (job.output, *job.format, written, *src.carried, wo, &why);
    }
  catch (const RowsFailed &)
    {
      // The decoder's reason follows.
    }
  if (!decoded (job, src, reporter))
    return false;
  for (const auto &w : warnings)
    reporter.warning (shown_name (job.input) + " -> " + shown_name (job.output), w);
  if (!ok)
    {
      reporter.error (pages.refused () ? shown_name (job.input) : shown_name (job.input) + " -> " + shown_name (job.output),
                      why);
      return false;
    }
  return true;
}

} // namespace

bool
process_file (const Options &opts, const Job &job, int threads, int slot, Reporter &reporter, MemoryBudget &memory)
{
  try
    {
      // The file's share of the memory, taken as each image is about to be
      // decoded: the image, the decoder's own buffers, and a copy at the
      // depth it is corrected at when that is deeper.
      MemoryBudget::Ticket ticket (memory);
      const Reserve reserve = [&opts, &ticket] (std::uint64_t pixels, std::uint64_t other, Depth depth) {
        std::uint64_t bytes = pixels + other;
        if (opts.depth && sample_bytes (*opts.depth) > sample_bytes (depth))
          bytes += pixels / sample_bytes (depth) * sample_bytes (*opts.depth);
        if (opts.as_displayed)
          bytes += pixels; // turned, and back
        ticket.need (bytes);
      };
      SourceImage src;
      std::string why;
      if (!read_source (job.input, threads, opts.max_pixels, src, &why, reserve))
        {
          reporter.error (shown_name (job.input), why);
          return false;
        }
      for (const auto &w : src.warnings)
        reporter.warning (shown_name (job.input), w);
      // Measuring and turning take the whole image.
      if ((opts.action != Action::correct || turned (opts, src.orientation)) && !decoded (job, src, reporter))
        return false;
      if (turned (opts, src.orientation))
        src.image = oriented_pixels (src.image, src.orientation);
      if (opts.action == Action::estimate)
        {
          reporter.result (job.order, estimate_line (job.input, estimate_of (src.image, src.jpeg_h, src.jpeg_v, threads),
                                                     opts.json));
          return true;
        }
      Correction params;
      std::string skipped, warning;
      if (!settings_for (opts, src.image, src.jpeg_h, src.jpeg_v, threads, &params, &skipped, &warning))
        {
          reporter.error (shown_name (job.input), skipped);
          return false;
        }
      if (!warning.empty ())
        reporter.warning (shown_name (job.input), warning);
      return correct_file (opts, job, src, params, threads, slot, reporter, reserve);
    }
  catch (const std::bad_alloc &)
    {
      reporter.error (shown_name (job.input), "not enough memory");
    }
  catch (const std::exception &e)
    {
      reporter.error (shown_name (job.input), e.what ());
    }
  return false;
}

} // namespace prisel::cli
