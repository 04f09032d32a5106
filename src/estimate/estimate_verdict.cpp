// SPDX-License-Identifier: GPL-3.0-or-later
// Uncertainty, model misfit and the verdict.
//
// Uncertainty: a cluster-robust (sandwich) covariance with the tiles as
// clusters, plus the model-based one, mapped to the source position at the
// four corners; its sensitivity matrix pairs the model's gradient with the
// observed channel's, so that only structure both share counts.  Tiles that
// disagree with each other, too few tiles, or edges in only one direction
// all show up there.  The standard deviation it predicts is calibrated
// against the measured error over the benchmark's images (see
// bench/estimate): the reported uncertainty is a corner error in pixels.
//
// Misfit: the fit extended by a term in the radius squared tells whether the
// fringe grows faster (or slower) toward the corners than a lateral amount
// can follow; inner and outer tiles then disagree, and the best single
// setting depends on where the edges are.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

// Calibration of the predicted corner error (bench/estimate's table): the
// corner deviation of the sandwich with its terms weighed (tiles that
// disagree count CLUSTER_SHARE^2, the model-based term MODEL_SHARE^2: on
// photographs much of the tiles' disagreement is the same before and after
// a change of fringes), with in quadrature a floor for resampling and
// kernel biases, the last step when the fit did not settle, a share of the
// clear part of a radial misfit (how far the best single setting may move
// with where the edges are), and for subsampled colour what the file leaves
// undecided.  Under subsampled colour the tiles' disagreement counts in
// full: there it is mostly what the subsampling did to fine detail, and the
// best setting is judged by the fringe left, against which nothing of it
// cancels.
constexpr double CLUSTER_SHARE = 0.35;
constexpr double MODEL_SHARE = 0.6;
constexpr double FLOOR = 0.01;        // px
constexpr double MISFIT_SHARE = 0.25;
// A misfit is reported when its corner effect is significant and visible.
constexpr double MISFIT_Z = 4.0;
constexpr double MISFIT_PX = 0.1;
// Past this uncertainty the amounts are no measurement at all.
constexpr double NOTHING_PX = 1.0;
constexpr double CONFIDENCE_SCALE = 0.1; // px

// n x n products for the sandwich: C = Ai (corr M + s2 Z) Ai^T.
template <int N>
bool
sandwich (const double Am[N][N], const double M[N][N], const double Z[N][N], double corr,
          double s2, double C[N][N])
{
  double Ai[N][N];
  for (int c = 0; c < N; ++c)
    {
      double e[N] = {}, x[N];
      e[c] = 1.0;
      if (!solve (N, &Am[0][0], e, x))
        return false;
      for (int r = 0; r < N; ++r)
        Ai[r][c] = x[r];
    }
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      {
        double v = 0;
        for (int a = 0; a < N; ++a)
          for (int b = 0; b < N; ++b)
            v += Ai[p][a] * (corr * M[a][b] + s2 * Z[a][b]) * Ai[q][b];
        C[p][q] = v;
      }
  return true;
}

} // namespace

namespace {

// The sums of the sandwich over the tiles, the score moved by `step`.  A
// parameter the tiles do not have (the tone term of a fit without it) is
// held: identity in Am, nothing in M and Z.  The tone term's prior joins
// Am and Z.
struct Sums
{
  double Am[NPAR][NPAR] = {}, M[NPAR][NPAR] = {}, Z[NPAR][NPAR] = {};
  double swr2 = 0.0, sw = 0.0;
  int used = 0, np = 3;
};

Sums
sums_of (const std::vector<TileEquations> &tiles, const double step[NPAR])
{
  Sums S;
  S.used = static_cast<int> (tiles.size ());
  S.np = tiles.empty () ? 3 : tiles.front ().np;
  for (const TileEquations &t : tiles)
    {
      double sc[NPAR];
      for (int p = 0; p < NPAR; ++p)
        {
          sc[p] = t.br[p];
          for (int q = 0; q < NPAR; ++q)
            sc[p] += t.Hr[p][q] * step[q];
        }
      for (int p = 0; p < NPAR; ++p)
        for (int q = 0; q < NPAR; ++q)
          {
            S.Am[p][q] += t.A[p][q];
            S.M[p][q] += sc[p] * sc[q];
            S.Z[p][q] += t.Hr[p][q];
          }
      S.swr2 += t.sr2;
      S.sw += t.n;
    }
  if (S.np == NPAR)
    {
      const double lambda = tone_prior (tiles);
      S.Am[TONE_PAR][TONE_PAR] += lambda;
      S.Z[TONE_PAR][TONE_PAR] += lambda;
    }
  else
    S.Am[TONE_PAR][TONE_PAR] = 1.0;
  return S;
}

// Parameter i held: its rows and columns drop out.
void
hold (double Am[NPAR][NPAR], double M[NPAR][NPAR], double Z[NPAR][NPAR], int i)
{
  for (int j = 0; j < NPAR; ++j)
    {
      Am[i][j] = Am[j][i] = i == j ? 1.0 : 0.0;
      M[i][j] = M[j][i] = Z[i][j] = Z[j][i] = 0.0;
    }
}

// The 3 x 3 block of theta.
double
corner_sigma_of (const Frame &fr, const double C[NPAR][NPAR])
{
  double C3[3][3];
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q)
      C3[p][q] = C[p][q];
  return corner_sigma (fr, C3);
}

bool
invert (const double A[NPAR][NPAR], double inv[NPAR][NPAR])
{
  for (int c = 0; c < NPAR; ++c)
    {
      double e[NPAR] = {}, x[NPAR];
      e[c] = 1.0;
      if (!solve (NPAR, &A[0][0], e, x))
        return false;
      for (int r = 0; r < NPAR; ++r)
        inv[r][c] = x[r];
    }
  return true;
}

// How far a unit of each parameter moves the farthest corner.
void
corner_factors (const Frame &fr, double cf[3])
{
  cf[0] = std::hypot (std::max (fr.cx, fr.W - 1 - fr.cx), std::max (fr.cy, fr.H - 1 - fr.cy)) / fr.R;
  cf[1] = cf[2] = 1.0;
}

} // namespace

double
tone_prior (const std::vector<TileEquations> &tiles)
{
  if (tiles.empty () || tiles.front ().np != NPAR)
    return 0.0;
  double sr2 = 0.0, n = 0.0;
  for (const TileEquations &t : tiles)
    {
      sr2 += t.sr2;
      n += t.n;
    }
  return n > 0.0 ? sr2 / n / (TONE_PRIOR * TONE_PRIOR) : 0.0;
}

double
sandwich_sigma (const Frame &fr, const std::vector<TileEquations> &tiles, const double step[NPAR],
                double cluster, double model, const bool *counted, bool hold_tone)
{
  Sums S = sums_of (tiles, step);
  if (hold_tone)
    hold (S.Am, S.M, S.Z, TONE_PAR);
  // The amounts not counted are held at 0 (see observe ()); the others
  // then move by B = -Z_mm^-1 Z_mu times what those truly are, within the
  // weak prior of PRIOR_PX at the farthest corner: that joins their
  // covariance.
  double B[NPAR][3] = {}, prior[3] = {};
  bool any = false;
  if (counted)
    {
      double cf[3];
      corner_factors (fr, cf);
      int m[NPAR], nm = 0;
      for (int i = 0; i < NPAR; ++i)
        if ((i < 3 && counted[i]) || (i == TONE_PAR && !hold_tone && S.np == NPAR))
          m[nm++] = i;
      double Zmm[NPAR * NPAR];
      for (int a = 0; a < nm; ++a)
        for (int b = 0; b < nm; ++b)
          Zmm[a * nm + b] = S.Z[m[a]][m[b]];
      for (int u = 0; u < 3; ++u)
        if (!counted[u])
          {
            any = true;
            prior[u] = PRIOR_PX * PRIOR_PX / (cf[u] * cf[u]);
            double rhs[NPAR], x[NPAR];
            for (int a = 0; a < nm; ++a)
              rhs[a] = -S.Z[m[a]][u];
            if (nm > 0 && solve (nm, Zmm, rhs, x))
              for (int a = 0; a < nm; ++a)
                B[m[a]][u] = x[a];
          }
      for (int u = 0; u < 3; ++u)
        if (!counted[u])
          hold (S.Am, S.M, S.Z, u);
    }
  double C[NPAR][NPAR];
  if (S.used < 4
      || !sandwich<NPAR> (S.Am, S.M, S.Z, cluster * S.used / std::max (1.0, S.used - 3.0),
                          model * S.swr2 / std::max (1.0, S.sw - 3.0), C))
    return std::numeric_limits<double>::infinity ();
  if (any)
    for (int p = 0; p < NPAR; ++p)
      for (int q = 0; q < NPAR; ++q)
        {
          if (p < 3 && !counted[p])
            {
              C[p][q] = C[q][p] = 0.0;
              continue;
            }
          for (int u = 0; u < 3; ++u)
            C[p][q] += B[p][u] * prior[u] * B[q][u];
        }
  return corner_sigma_of (fr, C);
}

Observed
observe (const Frame &fr, const std::vector<TileEquations> &tiles, const Theta &th,
         double cluster, double model)
{
  Observed out;
  out.th = th;
  const double none[NPAR] = {};
  const Sums S = sums_of (tiles, none);
  if (S.used < 4)
    return out;
  // The sandwich with a weak prior on each parameter, PRIOR_PX at the
  // farthest corner: where the tiles say nothing, its deviation is the
  // prior's; where they constrain it, theirs.  The prior enters the score
  // as lambda theta, whose variance (lambda^2 times the prior's) joins the
  // middle term.  The tone term stays free, under its own prior.
  const double s2 = S.swr2 / std::max (1.0, S.sw - 3.0);
  double cf[3];
  corner_factors (fr, cf);
  double A[NPAR][NPAR], M[NPAR][NPAR], Z[NPAR][NPAR];
  for (int p = 0; p < NPAR; ++p)
    for (int q = 0; q < NPAR; ++q)
      {
        A[p][q] = S.Am[p][q];
        M[p][q] = cluster * S.used / std::max (1.0, S.used - 3.0) * S.M[p][q];
        Z[p][q] = model * S.Z[p][q];
      }
  double lambda[NPAR] = {};
  for (int i = 0; i < 3; ++i)
    {
      lambda[i] = s2 * cf[i] * cf[i] / (PRIOR_PX * PRIOR_PX);
      A[i][i] += lambda[i];
      Z[i][i] += lambda[i] * (s2 > 0.0 ? 1.0 : 0.0);
    }
  double C[NPAR][NPAR];
  if (!(s2 > 0.0) || !sandwich<NPAR> (A, M, Z, 1.0, s2, C))
    return out;
  // Structure that both channels share against green's alone, as each
  // parameter's information with the others free: green's noise informs
  // the second (the step's normal matrix) along a direction without
  // structure, and hardly the first (the sensitivity pairs it with the
  // channel's own, independent noise).  A parameter that fails is held and
  // the others are judged again without it, the one with the least shared
  // information alone first: its noise would otherwise spoil theirs.
  double As[NPAR][NPAR], Zl[NPAR][NPAR];
  for (int p = 0; p < NPAR; ++p)
    for (int q = 0; q < NPAR; ++q)
      {
        As[p][q] = 0.5 * (S.Am[p][q] + S.Am[q][p]) + (p == q ? lambda[p] : 0.0);
        Zl[p][q] = (S.np == NPAR || (p < 3 && q < 3) ? S.Z[p][q] : S.Am[p][q])
                   + (p == q ? lambda[p] : 0.0);
      }
  for (int i = 0; i < 3; ++i)
    {
      out.sd[i] = std::sqrt (std::max (C[i][i], 0.0)) * cf[i];
      out.use[i] = out.sd[i] <= UNMEASURED_SHARE * PRIOR_PX;
    }
  for (int round = 0; round < 3; ++round)
    {
      double Ah[NPAR][NPAR], Zh[NPAR][NPAR], Ai[NPAR][NPAR], Zi[NPAR][NPAR], none[NPAR][NPAR];
      for (int p = 0; p < NPAR; ++p)
        for (int q = 0; q < NPAR; ++q)
          {
            Ah[p][q] = As[p][q];
            Zh[p][q] = Zl[p][q];
            none[p][q] = 0.0;
          }
      for (int i = 0; i < 3; ++i)
        if (!out.use[i])
          {
            hold (Ah, none, Zh, i);
            Zh[i][i] = 1.0;
          }
      const bool inv = invert (Ah, Ai) && invert (Zh, Zi);
      int worst = -1;
      for (int i = 0; i < 3; ++i)
        if (out.use[i]
            && !(inv && Ai[i][i] > 0.0 && Zi[i][i] > 0.0
                 && 1.0 / Ai[i][i] >= SHARED_SHARE / Zi[i][i])
            && (worst < 0 || As[i][i] * Zl[worst][worst] < As[worst][worst] * Zl[i][i]))
          worst = i;
      if (worst < 0)
        break;
      out.use[worst] = false;
    }
  // The measured ones with these held at 0: the fit's own normal
  // equations, conditioned.  (The fit's values of these are noise where the
  // image says nothing of them, and would pass to those that share
  // information with them.  What holding them at 0 leaves open counts in
  // the uncertainty: see sandwich_sigma.)
  int m[NPAR], u[3], nm = 0, nu = 0;
  for (int i = 0; i < S.np; ++i)
    (i == TONE_PAR || out.use[i] ? m[nm++] : u[nu++]) = i;
  if (nu > 0 && nu < 3)
    {
      double Hmm[NPAR * NPAR], rhs[NPAR], x[NPAR];
      for (int a = 0; a < nm; ++a)
        {
          rhs[a] = 0.0;
          for (int b = 0; b < nm; ++b)
            Hmm[a * nm + b] = S.Z[m[a]][m[b]];
          for (int b = 0; b < nu; ++b)
            rhs[a] += S.Z[m[a]][u[b]] * th[u[b]];
        }
      if (solve (nm, Hmm, rhs, x))
        for (int a = 0; a < nm; ++a)
          if (m[a] < 3)
            out.th[m[a]] += x[a];
    }
  for (int i = 0; i < 3; ++i)
    if (!out.use[i])
      out.th[i] = 0.0;
  return out;
}

Misfit
radial_misfit (const Frame &fr, const std::vector<TileEquations> &tiles)
{
  // The last parameter moves a point at radius rho (of R) by rho times
  // what the lateral parameter moves it: its column is rho times the
  // lateral one, with rho taken at the tile's centre.  The tone term, when
  // the fit has it, stays free.
  constexpr int N = NPAR + 1;
  Misfit out;
  const int used = static_cast<int> (tiles.size ());
  if (used < 8)
    return out;
  const bool tone = tiles.front ().np == NPAR;
  const double lambda = tone_prior (tiles);
  const auto col = [] (int j) { return j < NPAR ? j : 0; };
  double H[N][N] = {}, Am[N][N] = {}, b[N] = {};
  std::vector<std::array<double, N>> score (tiles.size ());
  double swr2 = 0, sw = 0;
  for (std::size_t i = 0; i < tiles.size (); ++i)
    {
      const TileEquations &t = tiles[i];
      const double rho = std::hypot (t.X - fr.cx, t.Y - fr.cy) / fr.R;
      const double e[N] = { 1.0, 1.0, 1.0, 1.0, rho };
      for (int p = 0; p < N; ++p)
        {
          for (int q = 0; q < N; ++q)
            {
              H[p][q] += e[p] * e[q] * t.Hr[col (p)][col (q)];
              Am[p][q] += e[p] * e[q] * t.A[col (p)][col (q)];
            }
          b[p] += e[p] * t.br[col (p)];
          score[i][p] = e[p] * t.br[col (p)];
        }
      swr2 += t.sr2;
      sw += t.n;
    }
  H[TONE_PAR][TONE_PAR] += tone ? lambda : 1.0;
  Am[TONE_PAR][TONE_PAR] += tone ? lambda : 1.0;
  double nb[N], d[N];
  for (int p = 0; p < N; ++p)
    nb[p] = -b[p];
  if (!solve (N, &H[0][0], nb, d))
    return out;
  // The scores at the extended solution, for the sandwich.
  double M[N][N] = {}, Z[N][N] = {};
  for (std::size_t i = 0; i < tiles.size (); ++i)
    {
      const TileEquations &t = tiles[i];
      const double rho = std::hypot (t.X - fr.cx, t.Y - fr.cy) / fr.R;
      const double e[N] = { 1.0, 1.0, 1.0, 1.0, rho };
      double sc[N];
      for (int p = 0; p < N; ++p)
        {
          sc[p] = score[i][p];
          for (int q = 0; q < N; ++q)
            sc[p] += e[p] * e[q] * t.Hr[col (p)][col (q)] * d[q];
        }
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
          {
            M[p][q] += sc[p] * sc[q];
            Z[p][q] += e[p] * e[q] * t.Hr[col (p)][col (q)];
          }
    }
  Z[TONE_PAR][TONE_PAR] += tone ? lambda : 0.0;
  double C[N][N];
  if (!sandwich<N> (Am, M, Z, used / std::max (1.0, used - 4.0), swr2 / std::max (1.0, sw - 4.0),
                    C))
    return out;
  // The extended model's change at each corner against the linear one.
  out.sigma = 0.0;
  const double xs[2] = { 0.0, fr.W - 1.0 }, ys[2] = { 0.0, fr.H - 1.0 };
  for (double X : xs)
    for (double Y : ys)
      {
        double jx[3], jy[3];
        position_jacobian (fr, X, Y, jx, jy);
        const double rho = std::hypot (X - fr.cx, Y - fr.cy) / fr.R;
        const double gx[N] = { jx[0], jx[1], jx[2], 0.0, rho * jx[0] };
        const double gy[N] = { jy[0], jy[1], jy[2], 0.0, rho * jy[0] };
        double ex = 0, ey = 0, var = 0;
        for (int p = 0; p < N; ++p)
          {
            ex += gx[p] * d[p];
            ey += gy[p] * d[p];
            for (int q = 0; q < N; ++q)
              var += (gx[p] * gx[q] + gy[p] * gy[q]) * C[p][q];
          }
        const double e = std::hypot (ex, ey);
        if (e >= out.corner)
          {
            out.corner = e;
            out.sigma = std::sqrt (std::max (var, 0.0));
          }
      }
  return out;
}

namespace {

void
set_amounts (const Frame &fr, const Theta &th, double *lateral, double *x, double *y)
{
  *lateral = scale_lateral (fr.m, 1.0 + th[0] / fr.R);
  *x = th[1];
  *y = th[2];
}

std::string
px_text (double v)
{
  char buf[32];
  std::snprintf (buf, sizeof buf, "%.2f", std::max (v, 0.01));
  return buf;
}

} // namespace

void
give_verdict (const Frame &fr, const Measurement &m, const EstimateOptions &opt,
              EstimateResult *res)
{
  const FitOut *fo = m.fit;
  // Each channel's setting: the tiles', or that of the strongest outer edges
  // where those take over.
  const FitOut *chosen[2];
  for (int k = 0; k < 2; ++k)
    chosen[k] = m.edges.use[k] ? &m.edges.fit[k] : &fo[k];
  // What the image constrains of each channel; the rest is held at 0.
  Observed ob[2];
  for (int k = 0; k < 2; ++k)
    ob[k] = observe (fr, chosen[k]->tiles, chosen[k]->th, 1.0, 1.0);
  set_amounts (fr, ob[0].th, &res->red, &res->x_red, &res->y_red);
  set_amounts (fr, ob[1].th, &res->blue, &res->x_blue, &res->y_blue);
  res->sigma_red = chosen[0]->sigma;
  res->sigma_blue = chosen[1]->sigma;
  res->chroma = m.chroma;
  const bool subsampled = m.chroma != Chroma::full;
  if (m.edges.done)
    res->edge_ratio = std::max (m.edges.ratio[0], m.edges.ratio[1]);
  res->edge_fit = m.edges.use[0] || m.edges.use[1];
  // Tiles with sharp structure in which green explains both channels.
  res->tiles = std::min (fo[0].matched_tiles, fo[1].matched_tiles);
  const bool enough = m.sharp_tiles >= MIN_SHARP_TILES && res->tiles >= MIN_SHARP_TILES;

  // The predicted corner error of each channel, and what makes it up.
  double u = 0.0, part_sd = 0.0, part_step = 0.0, part_misfit = 0.0, part_edge = 0.0;
  double part_tone = 0.0;
  double u_fit = 0.0; // without the edges' disagreement: whether anything was measured
  for (int k = 0; k < 2; ++k)
    {
      // The misfit test needs tiles across the whole image: the tiles' fit.
      const Misfit mis = radial_misfit (fr, fo[k].tiles);
      const double clear = std::isfinite (mis.sigma) ? std::max (0.0, mis.corner - 2.0 * mis.sigma)
                                                     : 0.0;
      if (std::isfinite (mis.sigma))
        {
          res->nonlinearity = std::max (res->nonlinearity, mis.corner);
          res->nonlinear = res->nonlinear
                           || (mis.corner >= MISFIT_PX && mis.corner >= MISFIT_Z * mis.sigma);
        }
      const double none[NPAR] = {};
      const double cluster = subsampled ? 1.0 : CLUSTER_SHARE * CLUSTER_SHARE;
      const double sd = sandwich_sigma (fr, chosen[k]->tiles, none, cluster,
                                        MODEL_SHARE * MODEL_SHARE, ob[k].use);
      // What the tone term adds: edges mostly of one polarity cannot tell a
      // tone difference from a fringe.
      const double sd_fixed = chosen[k]->tone ? sandwich_sigma (fr, chosen[k]->tiles, none, cluster,
                                                                MODEL_SHARE * MODEL_SHARE,
                                                                ob[k].use, true)
                                              : sd;
      const double to = std::sqrt (std::max (0.0, sd * sd - sd_fixed * sd_fixed));
      const double st = chosen[k]->converged ? 0.0 : chosen[k]->last_step;
      const double mi = MISFIT_SHARE * clear;
      // The strongest edges ask for another setting, too imprecise to take:
      // the best may lie anywhere between.
      double ed = 0.0;
      if (m.edges.clear && !m.edges.use[k])
        {
          const Theta &e = m.edges.fit[k].th, &p = fo[k].th;
          const double d[3] = { e[0] - p[0], e[1] - p[1], e[2] - p[2] };
          ed = corner_step (fr, d);
        }
      const double fit2 = sd * sd + FLOOR * FLOOR + st * st + mi * mi
                          + (subsampled ? CHROMA_FLOOR * CHROMA_FLOOR : 0.0);
      const double uk = std::sqrt (fit2 + ed * ed);
      u_fit = std::max (u_fit, std::sqrt (fit2));
      if (!(uk <= u))
        {
          u = uk;
          part_sd = sd_fixed;
          part_step = st;
          part_misfit = mi;
          part_edge = ed;
          part_tone = to;
        }
    }
  const double amounts[6] = { res->blue, res->red, res->x_blue, res->x_red, res->y_blue, res->y_red };
  bool finite = std::isfinite (u);
  for (double a : amounts)
    finite = finite && std::isfinite (a) && std::fabs (a) < 0.25 * fr.m;

  // A channel of which nothing at all is constrained leaves nothing measured.
  bool some[2] = { false, false };
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i)
      some[k] = some[k] || ob[k].use[i];
  res->measured = enough && finite && u_fit <= NOTHING_PX && some[0] && some[1];
  res->uncertainty = res->measured ? u : std::numeric_limits<double>::infinity ();
  res->confidence = res->measured ? std::exp (-u / CONFIDENCE_SCALE) : 0.0;
  const double sig = std::max (res->sigma_red, res->sigma_blue);
  res->reliable = res->measured && u <= opt.max_uncertainty && sig <= opt.max_corner_sigma;

  const std::string off = px_text (u);
  if (m.sharp_tiles < MIN_SHARP_TILES)
    res->reason = "the image has too little sharp detail to measure the fringes "
                  "(flat areas, sky, fog or blur)";
  else if (!enough)
    res->reason = "red and blue do not show the same edges as green (noise or strongly "
                  "coloured detail), so the fringes cannot be measured";
  else if (!res->measured)
    res->reason = "the measurement does not settle on any setting: too little of the sharp "
                  "detail is shared by all three colours";
  else if (!res->reliable)
    {
      if (part_edge > 0.0 && part_edge >= part_sd && part_edge >= part_step
          && part_edge >= part_misfit)
        res->reason = std::string ("the colour is stored at half resolution (JPEG ")
                      + chroma_name (m.chroma)
                      + "), and the strongest edges ask for another setting than the rest of "
                        "the image: the estimate may be off by about " + off
                      + " px at the corners";
      else if (part_tone >= part_sd && part_tone >= part_step && part_tone >= part_misfit)
        res->reason = "most of the sharp edges have their light side the same way (bright "
                      "things on a dark ground, or the reverse), and there a difference in tone "
                      "between red, green and blue (a tone curve per channel, split toning, a "
                      "film scan) moves edges as a fringe would: the estimate may be off by "
                      "about " + off + " px at the corners";
      else if (part_misfit >= part_sd && part_misfit >= part_step)
        res->reason = "the fringes do not grow in proportion to the distance from the centre, "
                      "so no single setting fits the whole image: the estimate is the best "
                      "one, but may be off by about " + off + " px at the corners";
      else if (part_step > part_sd)
        res->reason = "the measurement did not settle: the estimate may be off by about " + off
                      + " px at the corners";
      else if (subsampled)
        res->reason = std::string ("the colour is stored at half resolution (JPEG ")
                      + chroma_name (m.chroma)
                      + "), and the edges of this image do not agree on one setting: the "
                        "estimate may be off by about " + off + " px at the corners";
      else
        res->reason = "there is too little sharp detail near the corners, or it runs in one "
                      "direction only: the estimate may be off by about " + off
                      + " px at the corners";
    }
  if (res->measured && res->nonlinear)
    res->note = "the fringes do not grow in proportion to the distance from the centre "
                "(about " + px_text (res->nonlinearity) + " px off at the corners): the amounts "
                "are the best single setting, and some fringe may stay at the corners";
  if (res->measured && subsampled)
    {
      const std::string jpeg = std::string ("the colour is stored at half resolution (JPEG ")
                               + chroma_name (m.chroma)
                               + "): the amounts are those that remove the most fringe from "
                                 "these pixels, not the lens's own";
      res->note = res->note.empty () ? jpeg : res->note + "; " + jpeg;
    }
  // Red's parameters are (red, x_red, y_red), blue's (blue, x_blue, y_blue).
  static const int order[2][3] = { { AMOUNT_RED, AMOUNT_X_RED, AMOUNT_Y_RED },
                                   { AMOUNT_BLUE, AMOUNT_X_BLUE, AMOUNT_Y_BLUE } };
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i)
      res->amount_measured[order[k][i]] = res->measured && ob[k].use[i];
  if (!res->measured)
    res->blue = res->red = res->x_blue = res->x_red = res->y_blue = res->y_red = 0.0;
}

} // namespace est
} // namespace prisel
