// SPDX-License-Identifier: GPL-3.0-or-later
// The fit: Gauss-Newton over tiles, with each tile's gain and offset
// eliminated exactly, Cauchy weights on the residuals and weights on the
// tiles by how much of the channel green explains there.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

// The fit stops when a step moves the corners by less than this share of
// their predicted standard deviation (at least the caller's floor: what the
// verdict adds anyway), or by less than STOP_FLOOR px, for images so clean
// that the deviation is next to nothing.
constexpr double STOP_SHARE = 0.1;
constexpr double STOP_FLOOR = 1e-3;
// At the end, a last step this large against the deviation counts as not
// converged.
constexpr double CONVERGED_SHARE = 0.5;
// The largest step of the tone term's coefficient, and its range: gamma
// from 0.2 to 3 for a power of green.  Past that the channel is no tone
// curve of green, and a coefficient left free would fit what is there.
constexpr double TONE_STEP = 0.25;
constexpr double TONE_MIN = -0.8, TONE_MAX = 2.0;

// Per-tile sums of one Gauss-Newton pass.  The channel is matched against
// phi = [G, 1] (gain and offset on green); the coefficients are the tile's
// own and enter linearly.  The fit solves
// sum gz r = 0, with gz the model's gradient: steps with the normal matrix
// of gz, which is positive definite and converges even where the channels
// match poorly.  Its uncertainty takes as sensitivity the matrix of gz
// against the observed channel's own gradient at the source position (gc),
// as for an instrumental variable: noise in either gradient is independent
// of the other, so only structure that both channels share counts as
// information.  The normal matrix alone would pass green's noise, along a
// direction without structure, for information about it.
// With the tone term, the model also has kappa psi (see tile_pass), a
// coefficient common to all tiles: the fourth of the global parameters,
// whose gz and gc are both d r / d kappa = -psi.
struct TileAcc
{
  double U[2][2] = {};     // sum w phi phi^T
  double Vz[NPAR][2] = {}; // sum w gz phi^T
  double Vc[NPAR][2] = {}; // sum w gc phi^T
  double Hzc[NPAR][NPAR] = {}; // sum w gz gc^T
  double Hzz[NPAR][NPAR] = {}; // sum w gz gz^T (model-based covariance)
  double b[NPAR] = {};     // sum w gz r
  double a[2] = {};        // sum w phi r
  double sr2 = 0;        // sum r^2 over valid samples
  double sw = 0, swc = 0, swcc = 0, swr2 = 0; // weighted moments of C and r
  int n = 0;
  // Share of the channel's variance in the tile that the tile's
  // coefficients on green explain (0 when the channel is flat).
  double explained () const
  {
    const double sst = swcc - swc * swc / std::max (sw, 1e-300);
    return sst > 0.0 ? std::max (0.0, 1.0 - swr2 / sst) : 0.0;
  }
};

// Reduced (the tile's coefficients eliminated) equations of one tile.
struct Reduced
{
  bool ok = false;
  double Hr[NPAR][NPAR], br[NPAR]; // the step's normal equations
  double A[NPAR][NPAR];            // the sensitivity, for the uncertainty
  double Ui[2][2];
};

// np: the global parameters, 3 or 4 with the tone term.
Reduced
reduce_tile (const TileAcc &t, int np)
{
  constexpr int nl = 2;
  Reduced r;
  if (t.n < MIN_TILE_SAMPLES || !(t.U[1][1] > 0))
    return r;
  const double det = t.U[0][0] * t.U[1][1] - t.U[0][1] * t.U[0][1];
  if (!(det > 1e-9 * t.U[0][0] * t.U[1][1]))
    return r;
  r.Ui[0][0] = t.U[1][1] / det;
  r.Ui[1][1] = t.U[0][0] / det;
  r.Ui[0][1] = r.Ui[1][0] = -t.U[0][1] / det;
  r.ok = true;
  double ZU[NPAR][2];
  for (int i = 0; i < np; ++i)
    for (int k = 0; k < nl; ++k)
      {
        ZU[i][k] = 0.0;
        for (int q = 0; q < nl; ++q)
          ZU[i][k] += t.Vz[i][q] * r.Ui[q][k];
      }
  for (int i = 0; i < NPAR; ++i)
    {
      for (int j = 0; j < NPAR; ++j)
        r.A[i][j] = r.Hr[i][j] = 0.0;
      r.br[i] = 0.0;
    }
  for (int i = 0; i < np; ++i)
    {
      for (int j = 0; j < np; ++j)
        {
          double za = 0.0, zz = 0.0;
          for (int k = 0; k < nl; ++k)
            {
              za += ZU[i][k] * t.Vc[j][k];
              zz += ZU[i][k] * t.Vz[j][k];
            }
          r.A[i][j] = t.Hzc[i][j] - za;
          r.Hr[i][j] = t.Hzz[i][j] - zz;
        }
      double zb = 0.0;
      for (int k = 0; k < nl; ++k)
        zb += ZU[i][k] * t.a[k];
      r.br[i] = t.b[i] - zb;
    }
  return r;
}

// One tile's pass over one channel: sums of the linearised problem at theta,
// with the tile's coefficients `lin` and Cauchy weights of scale sigma
// (0: unweighted).  Keeps every eighth |residual| (at most KEEP) in keep.
// SENS adds the sensitivity sums (Vc, Hzc), which need the channel's own
// gradient; GAIN_ONLY leaves out every gradient sum.  Pixels x with
// x = y mod step, for a lattice of one in `step` pixels.
enum PassKind
{
  GAIN_ONLY, // coefficient sums only, for the regression at the start
  STEP,      // the step's sums
  SENS       // the step's and the sensitivity's, for the uncertainty
};

// (G + TONE_G0)^e, (G + TONE_G0)^(e - 1) and ln (G + TONE_G0) for every
// byte G, e = 1 + kappa: the tone term's table for one channel and step.
struct ToneTable
{
  double e = 1.0;
  double pw[256], pd[256], lg[256];
  void set (double kappa)
  {
    e = 1.0 + kappa;
    for (int v = 0; v < 256; ++v)
      {
        lg[v] = std::log (v + TONE_G0);
        pw[v] = std::exp (e * lg[v]);
        pd[v] = std::exp ((e - 1.0) * lg[v]);
      }
  }
  void at (std::uint8_t v, double *p, double *d, double *l) const
  {
    *p = pw[v];
    *d = pd[v];
    *l = lg[v];
  }
  void at (float v, double *p, double *d, double *l) const
  {
    *l = std::log (std::max (0.0, static_cast<double> (v)) + TONE_G0);
    *p = std::exp (e * *l);
    *d = std::exp ((e - 1.0) * *l);
  }
};

// MASK: only the samples where green's gradient (the derivative below, times
// 12) has a squared length of at least min_e2.
// TONE: the model of the channel is alpha f (G) + beta with
//   f (G) = c ((u^e - 1) / e),  u = (G + G0) / c,  c = Gm + G0,
// e = 1 + kappa, G0 = TONE_G0, Gm the tile's mean green and kappa common to
// all tiles: a power of green, (G + G0)^e up to the tile's own gain and
// offset, whatever the channel's gain and offset (kappa = gamma - 1), so a
// tone curve with T'' / T' = kappa / (G + G0); alpha is the slope at Gm.
// Within a tile its effect on a soft edge looks like a shift toward the
// edge's light or dark side, in opposite directions for the two polarities
// of edge, where a lens moves both alike: so kappa is told from the amounts
// by edges of both polarities, across the tiles, and takes the tone curve's
// bias.  tone: the channel's table for kappa; tone_m: Gm.  The tile's
// coefficients are those of f (G) and 1, and psi = alpha df / dkappa.
template <class T, int KEEP, PassKind KIND, bool MASK, bool TONE = false>
TileAcc
tile_pass (const Frame &fr, const View<T> &c, const View<T> &g, int f, const TileRef &tr,
           const Theta &th, const double lin[2], double sigma, double tile_w, int step,
           double min_e2, float *keep, int *n_keep, const ToneTable *tone = nullptr,
           double tone_m = 0.0)
{
  constexpr int COLS = 2 * TILE + 8;
  constexpr int NL = 2;
  constexpr int NP = TONE ? 4 : 3;
  TileAcc A;
  const double al = lin[0], be = lin[1];
  const double inv_cs = sigma > 0.0 ? 1.0 / (CAUCHY_C * sigma) : 0.0;
  const double tc = tone_m + TONE_G0, tlc = std::log (tc);
  const double te = TONE ? tone->e : 1.0, tce = TONE ? std::exp (te * tlc) : 1.0;
  // Per sample only products: f = ta (ue - 1), ta = c / e; ue = u^e.
  const double itce = 1.0 / tce, ite = 1.0 / te, ta = tc * ite, tsl = tc * itce;
  const double s = 1.0 + th[0] / fr.R;
  const double inv_f = 1.0 / f;
  const double umin = c.x0 + 2.0, umax = c.x0 + c.w - 3.0;
  const double vmin = c.y0 + 2.0, vmax = c.y0 + c.h - 3.0;
  int nk = 0, idx = 0;
  for (int y = tr.y0; y < tr.y0 + TILE; ++y, idx += TILE)
    {
      const double Y = f * (y + 0.5) - 0.5;
      const double v = (fr.cy + (Y - fr.cy) * s - th[2] + 0.5) * inv_f - 0.5;
      if (!(v >= vmin && v < vmax))
        continue;
      // Source columns of this row and the vertical pass of the cubic over
      // them: value and d/dv per column.
      const double X0 = f * (tr.x0 + 0.5) - 0.5;
      const double u0 = (fr.cx + (X0 - fr.cx) * s - th[1] + 0.5) * inv_f - 0.5;
      const T *grow = g.base + (y - g.y0) * g.stride;
      const T *gu1 = grow - g.stride, *gd1 = grow + g.stride;
      const T *gu2 = grow - 2 * g.stride, *gd2 = grow + 2 * g.stride;
      const std::ptrdiff_t s1 = g.step, s2 = 2 * g.step;
      // Twelve times green's derivative at sample i of the row.
      const auto green_e = [&] (int i, double *eu, double *ev) {
        const std::ptrdiff_t xo = static_cast<std::ptrdiff_t> (tr.x0 + i - g.x0) * g.step;
        *eu = 8.0 * (static_cast<double> (grow[xo + s1]) - grow[xo - s1])
              - (static_cast<double> (grow[xo + s2]) - grow[xo - s2]);
        *ev = 8.0 * (static_cast<double> (gd1[xo]) - gu1[xo])
              - (static_cast<double> (gd2[xo]) - gu2[xo]);
      };
      // With the mask, the samples of the row that count, as bits, and only
      // the columns they need.
      unsigned strong = 0;
      int i_lo = 0, i_hi = TILE - 1;
      if (MASK)
        {
          for (int i = y % step; i < TILE; i += step)
            {
              double eu, ev;
              green_e (i, &eu, &ev);
              if (eu * eu + ev * ev >= min_e2)
                strong |= 1u << i;
            }
          if (!strong)
            continue;
          i_lo = __builtin_ctz (strong);
          i_hi = 31 - __builtin_clz (strong);
        }
      const double ulo = std::max (u0 + i_lo * s, umin), uhi = std::min (u0 + i_hi * s, umax);
      if (!(ulo <= uhi))
        continue;
      const int c0 = static_cast<int> (ulo) - 2;
      const int c1 = std::min (static_cast<int> (uhi) + 3, c.x0 + c.w - 1);
      if (c1 - c0 + 1 > COLS)
        continue;
      const int iv = static_cast<int> (v);
      double wv[TAPS], dv[TAPS];
      interp_weights<KIND == SENS> (v - iv, wv, dv);
      double cv[COLS], cd[COLS];
      const T *p0 = c.base + (iv - 2 - c.y0) * c.stride;
      for (int col = c0; col <= c1; ++col)
        {
          const T *q = p0 + (col - c.x0) * c.step;
          double acc = 0.0, accd = 0.0;
          for (int k = 0; k < TAPS; ++k)
            {
              const double t = q[k * c.stride];
              acc += wv[k] * t;
              if (KIND == SENS)
                accd += dv[k] * t;
            }
          cv[col - c0] = acc;
          cd[col - c0] = accd;
        }
      // Green's derivative: the interpolation kernel's own at whole pixels,
      // (1, -8, 0, 8, -1) / 12, scaled by the gain (with the tone term,
      // the model's own slope).
      const double kx = al * inv_f / 12.0;
      const double dYc = (Y - fr.cy) / fr.R;
      for (int i = y % step; i < TILE; i += step)
        {
          if (MASK && !(strong >> i & 1u))
            continue;
          const double u = u0 + i * s;
          if (!(u >= umin && u < umax))
            continue;
          const int x = tr.x0 + i;
          const std::ptrdiff_t xo = static_cast<std::ptrdiff_t> (x - g.x0) * g.step;
          double eu, ev;
          green_e (i, &eu, &ev);
          const double G = grow[xo];
          const int iu = static_cast<int> (u);
          double wu[TAPS], du[TAPS];
          interp_weights<KIND == SENS> (u - iu, wu, du);
          const double *pc = cv + (iu - 2 - c0), *pd = cd + (iu - 2 - c0);
          double val = 0.0, cu = 0.0, cw = 0.0;
          for (int k = 0; k < TAPS; ++k)
            {
              val += wu[k] * pc[k];
              if (KIND == SENS)
                {
                  cu += du[k] * pc[k];
                  cw += wu[k] * pd[k];
                }
            }
          cu *= inv_f;
          cw *= inv_f;
          // The model's gradient: gain times green's central difference.
          double fg = G, slope = 1.0, dfdk = 0.0;
          if (TONE)
            {
              double p, pd, l;
              tone->at (grow[xo], &p, &pd, &l);
              l -= tlc;
              const double ue = p * itce;
              fg = ta * (ue - 1.0);
              slope = pd * tsl;
              dfdk = ta * (ue * l - (ue - 1.0) * ite);
            }
          const double psi = al * dfdk;
          const double gu = kx * slope * eu;
          const double gv = kx * slope * ev;
          const double phi[2] = { fg, 1.0 };
          const double r = val - (al * phi[0] + be);
          if (((idx + i) & 7) == 0 && nk < KEEP)
            keep[nk++] = static_cast<float> (std::fabs (r));
          double w = tile_w;
          if (sigma > 0.0)
            {
              const double z = r * inv_cs;
              w *= 1.0 / (1.0 + z * z);
            }
          A.sw += w;
          A.swc += w * val;
          A.swcc += w * val * val;
          A.swr2 += w * r * r;
          for (int p = 0; p < NL; ++p)
            {
              const double wp = w * phi[p];
              for (int q = p; q < NL; ++q)
                A.U[p][q] += wp * phi[q];
              A.a[p] += wp * r;
            }
          A.sr2 += r * r;
          ++A.n;
          if (KIND == GAIN_ONLY)
            continue;
          const double dXc = (f * (x + 0.5) - 0.5 - fr.cx) / fr.R;
          const double gz[4] = { gu * dXc + gv * dYc, -gu, -gv, -psi };
          const double gc[4] = { cu * dXc + cw * dYc, -cu, -cw, -psi };
          for (int p = 0; p < NP; ++p)
            {
              const double wz = w * gz[p];
              for (int q = 0; q < NL; ++q)
                A.Vz[p][q] += wz * phi[q];
              if (KIND == SENS)
                {
                  const double wc = w * gc[p];
                  for (int q = 0; q < NL; ++q)
                    A.Vc[p][q] += wc * phi[q];
                  for (int q = 0; q < NP; ++q)
                    A.Hzc[p][q] += wz * gc[q];
                }
              for (int q = p; q < NP; ++q)
                A.Hzz[p][q] += wz * gz[q];
              A.b[p] += wz * r;
            }
        }
    }
  for (int p = 0; p < NP; ++p)
    for (int q = 0; q < p; ++q)
      A.Hzz[p][q] = A.Hzz[q][p];
  A.U[1][0] = A.U[0][1];
  *n_keep = nk;
  return A;
}

TileEquations
equations_of (const Reduced &r, const TileAcc &acc, const TileRef &tr, int f, bool sensitivity,
              int np)
{
  TileEquations e;
  e.np = np;
  for (int p = 0; p < NPAR; ++p)
    {
      e.br[p] = r.br[p];
      for (int q = 0; q < NPAR; ++q)
        {
          e.Hr[p][q] = r.Hr[p][q];
          e.A[p][q] = sensitivity ? r.A[p][q] : r.Hr[p][q];
        }
    }
  e.sr2 = acc.sr2;
  e.n = acc.n;
  e.X = f * (tr.x0 + TILE / 2.0) - 0.5;
  e.Y = f * (tr.y0 + TILE / 2.0) - 0.5;
  return e;
}

template <class T, bool MASK, bool TONE>
void
fit_impl (const Frame &fr, const View<T> c[2], const View<T> &g, int f,
          const std::vector<TileRef> &tiles, const Theta start[2], int max_iter,
          bool want_sigma, int step, double min_e2, double sigma_floor, Pool &pool,
          FitOut out[2])
{
  constexpr int KEEP = 32;
  const int nt = static_cast<int> (tiles.size ());
  constexpr int nl = 2;
  constexpr int np = TONE ? 4 : 3;
  struct State
  {
    std::vector<std::array<double, 2>> lin; // the tiles' coefficients
    std::vector<double> tone_m;             // the tiles' mean green
    std::vector<TileAcc> acc;
    std::vector<Reduced> red;
    std::vector<float> kept;
    std::vector<int> n_kept;
    std::vector<double> tile_w;
    double sigma = 0.0;
    bool active = true;
  } st[2];
  for (int k = 0; k < 2; ++k)
    {
      out[k] = FitOut ();
      out[k].th = start[k];
      out[k].tone = TONE;
      st[k].lin.assign (nt, { 0.0, 0.0 });
      st[k].tone_m.assign (nt, 0.0);
      st[k].acc.resize (nt);
      st[k].red.resize (nt);
      st[k].kept.resize (static_cast<std::size_t> (nt) * KEEP);
      st[k].n_kept.resize (nt);
      st[k].tile_w.assign (nt, 1.0);
    }
  if (nt <= 0)
    return;
  std::vector<TileEquations> eq;
  for (int it = 0; it < max_iter && (st[0].active || st[1].active); ++it)
    {
      const Theta th[2] = { out[0].th, out[1].th };
      ToneTable table[2];
      if (TONE)
        for (int k = 0; k < 2; ++k)
          table[k].set (out[k].kappa);
      pool.run (nt, 4, [&] (int t0, int t1) {
        for (int t = t0; t < t1; ++t)
          for (int k = 0; k < 2; ++k)
            {
              State &S = st[k];
              if (!S.active)
                continue;
              float *keep = S.kept.data () + static_cast<std::size_t> (t) * KEEP;
              S.acc[t] = (it == 0 ? tile_pass<T, KEEP, GAIN_ONLY, MASK, TONE>
                                  : tile_pass<T, KEEP, STEP, MASK, TONE>) (
                  fr, c[k], g, f, tiles[t], th[k], S.lin[t].data (), S.sigma,
                  S.tile_w[t], step, min_e2, keep, &S.n_kept[t], &table[k], S.tone_m[t]);
              S.red[t] = reduce_tile (S.acc[t], np);
            }
      });

      for (int k = 0; k < 2; ++k)
        {
          State &S = st[k];
          if (!S.active)
            continue;
          if (it == 0)
            {
              // Coefficients only: the regression of the channel on green
              // at the start.
              for (int t = 0; t < nt; ++t)
                if (S.red[t].ok)
                  {
                    for (int p = 0; p < nl; ++p)
                      {
                        double v = 0.0;
                        for (int q = 0; q < nl; ++q)
                          v += S.red[t].Ui[p][q] * S.acc[t].a[q];
                        S.lin[t][p] = v;
                      }
                    // f (G) is G - Gm from now on, with the same gain.
                    S.tone_m[t] = std::max (0.0, S.acc[t].U[0][1] / S.acc[t].U[1][1]);
                    if (TONE)
                      S.lin[t][1] += S.lin[t][0] * S.tone_m[t];
                  }
              continue;
            }
          out[k].iterations = it;
          // A tile counts by how much of the channel green explains there:
          // colourful texture and unrelated channels weigh little.
          int matched = 0;
          for (int t = 0; t < nt; ++t)
            {
              const double e = S.red[t].ok ? S.acc[t].explained () : 0.0;
              S.tile_w[t] = e * e;
              matched += e >= 0.5;
            }
          out[k].matched_tiles = matched;
          double H[NPAR][NPAR] = {}, b[NPAR] = {};
          int used = 0;
          eq.clear ();
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              {
                ++used;
                for (int p = 0; p < np; ++p)
                  {
                    for (int q = 0; q < np; ++q)
                      H[p][q] += S.red[t].Hr[p][q];
                    b[p] += S.red[t].br[p];
                  }
                eq.push_back (equations_of (S.red[t], S.acc[t], tiles[t], f, false, np));
              }
          out[k].used_tiles = used;
          if (TONE && used > 0)
            H[3][3] += tone_prior (eq);
          double Hs[NPAR * NPAR], nb[NPAR], d[NPAR] = {};
          for (int p = 0; p < np; ++p)
            {
              nb[p] = -b[p];
              for (int q = 0; q < np; ++q)
                Hs[p * np + q] = H[p][q];
            }
          if (used == 0 || !solve (np, Hs, nb, d))
            {
              S.active = false;
              continue;
            }
          // At most a few pixels a step at any corner.
          const double cs = corner_step (fr, d), cap = 2.0 * f;
          if (cs > cap)
            for (double &v : d)
              v *= cap / cs;
          // And at most TONE_STEP of the tone term.
          d[TONE_PAR] = std::clamp (d[TONE_PAR], -TONE_STEP, TONE_STEP);
          for (int p = 0; p < 3; ++p)
            out[k].th[p] += d[p];
          out[k].kappa += d[TONE_PAR];
          out[k].kappa = std::clamp (out[k].kappa, TONE_MIN, TONE_MAX);
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              {
                const TileAcc &A = S.acc[t];
                double rhs[2];
                for (int q = 0; q < nl; ++q)
                  {
                    rhs[q] = A.a[q];
                    for (int p = 0; p < np; ++p)
                      rhs[q] += A.Vz[p][q] * d[p];
                  }
                for (int p = 0; p < nl; ++p)
                  {
                    double dl = 0.0;
                    for (int q = 0; q < nl; ++q)
                      dl += S.red[t].Ui[p][q] * rhs[q];
                    S.lin[t][p] += dl;
                  }
              }
          // Robust scale: the median absolute residual of a fixed subsample.
          std::vector<float> rs;
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              rs.insert (rs.end (), S.kept.begin () + static_cast<std::ptrdiff_t> (t) * KEEP,
                         S.kept.begin () + static_cast<std::ptrdiff_t> (t) * KEEP + S.n_kept[t]);
          if (!rs.empty ())
            {
              auto mid = rs.begin () + rs.size () / 2;
              std::nth_element (rs.begin (), mid, rs.end ());
              S.sigma = std::max (1.4826 * *mid, SIGMA_FLOOR);
            }
          // The stopping rule, in units of the predicted uncertainty.
          out[k].last_step = corner_step (fr, d);
          out[k].sigma = used >= 4 ? sandwich_sigma (fr, eq, d)
                                   : std::numeric_limits<double>::infinity ();
          if (it >= 2 && (out[k].last_step <= STOP_SHARE * std::max (out[k].sigma, sigma_floor)
                          || out[k].last_step < STOP_FLOOR))
            {
              out[k].converged = true;
              S.active = false;
            }
        }
    }

  if (!want_sigma)
    return;
  // One more pass at the result, with the sensitivity.
  const Theta th_end[2] = { out[0].th, out[1].th };
  ToneTable table[2];
  if (TONE)
    for (int k = 0; k < 2; ++k)
      table[k].set (out[k].kappa);
  pool.run (nt, 4, [&] (int t0, int t1) {
    for (int t = t0; t < t1; ++t)
      for (int k = 0; k < 2; ++k)
        {
          State &S = st[k];
          S.acc[t] = tile_pass<T, KEEP, SENS, MASK, TONE> (
              fr, c[k], g, f, tiles[t], th_end[k], S.lin[t].data (), S.sigma,
              S.tile_w[t], step, min_e2, S.kept.data () + static_cast<std::size_t> (t) * KEEP,
              &S.n_kept[t], &table[k], S.tone_m[t]);
          S.red[t] = reduce_tile (S.acc[t], np);
        }
  });
  for (int k = 0; k < 2; ++k)
    {
      State &S = st[k];
      out[k].tiles.clear ();
      for (int t = 0; t < nt; ++t)
        if (S.red[t].ok)
          out[k].tiles.push_back (equations_of (S.red[t], S.acc[t], tiles[t], f, true, np));
      const double none[NPAR] = {};
      out[k].sigma = out[k].tiles.size () >= 4 ? sandwich_sigma (fr, out[k].tiles, none)
                                               : std::numeric_limits<double>::infinity ();
      if (!out[k].converged && out[k].used_tiles > 0
          && out[k].last_step <= CONVERGED_SHARE * out[k].sigma)
        out[k].converged = true;
    }
}

} // namespace

template <class T>
void
fit_level (const Frame &fr, const View<T> c[2], const View<T> &g, int f,
           const std::vector<TileRef> &tiles, const Theta start[2], int max_iter,
           bool want_sigma, int step, Pool &pool, FitOut out[2], double min_g2,
           double sigma_floor, bool tone)
{
  // Twelve times the derivative is what the pass computes.
  const double e2 = min_g2 > 0.0 ? 144.0 * min_g2 : 0.0;
  const auto pick = [&] (auto mask) {
    constexpr bool M = decltype (mask)::value;
    return tone ? fit_impl<T, M, true> : fit_impl<T, M, false>;
  };
  (min_g2 > 0.0 ? pick (std::true_type ()) : pick (std::false_type ())) (
      fr, c, g, f, tiles, start, max_iter, want_sigma, step, e2, sigma_floor, pool, out);
}

void
tile_misfit (const Frame &fr, const View<std::uint8_t> c[2], const View<std::uint8_t> &g,
             const std::vector<TileRef> &tiles, const Theta th[2], int step, double min_g2,
             Pool &pool, std::vector<double> ssr[2])
{
  const int nt = static_cast<int> (tiles.size ());
  for (int k = 0; k < 2; ++k)
    ssr[k].assign (nt, -1.0);
  const double none[3] = { 0.0, 0.0, 0.0 };
  pool.run (nt, 4, [&] (int t0, int t1) {
    float keep[1];
    int n_keep;
    for (int t = t0; t < t1; ++t)
      for (int k = 0; k < 2; ++k)
        {
          // With zero coefficients the sums are those of the channel itself:
          // a is sum phi C, swcc sum C^2, and the least squares leave
          // swcc - a^T U^-1 a.
          const TileAcc A = min_g2 > 0.0
                                ? tile_pass<std::uint8_t, 0, GAIN_ONLY, true> (
                                      fr, c[k], g, 1, tiles[t], th[k], none, 0.0, 1.0, step,
                                      144.0 * min_g2, keep, &n_keep)
                                : tile_pass<std::uint8_t, 0, GAIN_ONLY, false> (
                                      fr, c[k], g, 1, tiles[t], th[k], none, 0.0, 1.0, step, 0.0,
                                      keep, &n_keep);
          const Reduced r = reduce_tile (A, 3);
          if (!r.ok)
            continue;
          double fit = 0.0;
          for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q)
              fit += A.a[p] * r.Ui[p][q] * A.a[q];
          ssr[k][t] = std::max (0.0, A.swcc - fit);
        }
  });
}

template void fit_level<std::uint8_t> (const Frame &, const View<std::uint8_t>[2],
                                       const View<std::uint8_t> &, int,
                                       const std::vector<TileRef> &, const Theta[2], int, bool,
                                       int, Pool &, FitOut[2], double, double, bool);
template void fit_level<float> (const Frame &, const View<float>[2], const View<float> &, int,
                                const std::vector<TileRef> &, const Theta[2], int, bool, int,
                                Pool &, FitOut[2], double, double, bool);

} // namespace est
} // namespace prisel
