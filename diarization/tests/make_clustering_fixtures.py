#!/usr/bin/python3
"""Numeric fixtures for the clustering tests, computed with numpy alone.

The expected values are worked out here from the definitions (PLDA
diagonalisation through a Cholesky whitening, centroid linkage by the naive
closest-pair loop on real centroids, VBx, centroids and the exhaustive
assignment) independently of the C++ code, and written as .npy files.
"""
import itertools
import math
import os
import sys

import numpy as np

OUT = sys.argv[1]
FRAMES = 589


def save(name, array, dtype=np.float64):
    path = os.path.join(OUT, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    np.save(path, np.asarray(array, dtype=dtype))


# ---------------------------------------------------------------- PLDA ----

def make_plda(rng, r=256, c=128):
    mean1 = rng.normal(0.0, 0.1, r)
    mean2 = rng.normal(0.0, 0.1, c)
    lda = rng.normal(0.0, 1.0 / math.sqrt(r), (r, c))
    mu = rng.normal(0.0, 0.05, c)
    tr = np.eye(c) + rng.normal(0.0, 0.1, (c, c))
    psi = rng.uniform(0.5, 20.0, c)
    return dict(mean1=mean1, mean2=mean2, lda=lda, mu=mu, tr=tr, psi=psi)


def lower_symmetric(m):
    return np.tril(m) + np.tril(m, -1).T


def diagonalise(p):
    tr, psi = p["tr"], p["psi"]
    w = lower_symmetric(np.linalg.inv(tr.T @ tr))
    b = lower_symmetric(np.linalg.inv((tr.T / psi) @ tr))
    chol = np.linalg.cholesky(w)
    chol_inv = np.linalg.inv(chol)
    values, y = np.linalg.eigh(chol_inv @ b @ chol_inv.T)
    vectors = chol_inv.T @ y  # V^T W V = I
    c = p["lda"].shape[1]
    order = np.arange(len(values) - 1, len(values) - 1 - c, -1)
    return vectors[:, order].T, values[order]


def plda_features(p, tr_diag, rows, dims=128):
    out = []
    r, c = p["lda"].shape
    for row in rows.astype(np.float64):
        x = row - p["mean1"]
        n = x @ x
        if n > 0:
            x = x / math.sqrt(n)
        x = x * math.sqrt(r)
        y = x @ p["lda"] - p["mean2"]
        n = y @ y
        if n > 0:
            y = y / math.sqrt(n)
        y = y * math.sqrt(c) - p["mu"]
        out.append(tr_diag[:dims] @ y)
    return np.asarray(out).astype(np.float32)


def write_plda(folder, p, dtype=np.float64):
    for key in ("mean1", "mean2", "lda", "mu", "tr", "psi"):
        save(os.path.join(folder, "plda_%s.npy" % key), p[key], dtype)


# ----------------------------------------------------------------- AHC ----

def unit_rows(rows):
    rows = rows.astype(np.float32).copy()
    for i in range(len(rows)):
        sq = np.float32(rows[i] @ rows[i])
        if sq > 0:
            rows[i] = rows[i] / np.sqrt(sq)
    return rows.astype(np.float64)


def centroid_linkage(rows):
    """Closest pair of cluster centroids first; returns merges and the
    smallest gap between the chosen and the runner-up pair of any step."""
    x = unit_rows(rows)
    n = len(x)
    clusters = {i: [i] for i in range(n)}
    merges = []
    min_gap = math.inf
    for step in range(n - 1):
        ids = sorted(clusters)
        cents = {i: x[clusters[i]].mean(axis=0) for i in ids}
        pairs = []
        for a, b in itertools.combinations(ids, 2):
            pairs.append((np.linalg.norm(cents[a] - cents[b]), a, b))
        pairs.sort()
        if len(pairs) > 1:
            min_gap = min(min_gap, pairs[1][0] - pairs[0][0])
        h, a, b = pairs[0]
        merges.append((min(a, b), max(a, b), h))
        clusters[n + step] = clusters.pop(a) + clusters.pop(b)
    return merges, min_gap


def flat_labels(merges, n, threshold):
    labels = [-1] * n
    if n == 1:
        return [0]
    nxt = 0

    def leaves(node):
        if node < n:
            return [node]
        lo, hi, _ = merges[node - n]
        return leaves(lo) + leaves(hi)

    stack = [2 * n - 2]
    while stack:
        node = stack.pop()
        if node < n:
            labels[node] = nxt
            nxt += 1
            continue
        lo, hi, h = merges[node - n]
        if np.float32(h) <= np.float32(threshold):
            for leaf in leaves(node):
                labels[leaf] = nxt
            nxt += 1
        else:
            stack.append(hi)
            stack.append(lo)
    return labels


# ----------------------------------------------------------------- VBx ----

def vbx(labels, features, phi, fa=0.07, fb=0.8, max_iters=20, eps=1e-4, smoothing=7.0):
    t_rows, d = features.shape
    s = max(labels) + 1 if len(labels) else 1
    q = np.zeros((t_rows, s), dtype=np.float32)
    q[np.arange(t_rows), labels] = 1.0
    if smoothing >= 0:
        q = q * np.float32(smoothing)
        q = np.exp(q - q.max(axis=1, keepdims=True))
        q = q / q.sum(axis=1, keepdims=True)
    q = q.astype(np.float64)
    x = features.astype(np.float64)
    phi = phi.astype(np.float64)
    pi = np.full(s, 1.0 / s)
    g = -0.5 * ((x ** 2).sum(axis=1) + d * math.log(2 * math.pi))
    rho = x * np.sqrt(phi)
    ratio = fa / fb
    prev = None
    iterations = 0
    for i in range(max_iters):
        iterations = i + 1
        inv_l = 1.0 / (q.sum(axis=0)[:, None] * ratio * phi + 1.0)
        alpha = ratio * inv_l * (q.T @ rho)
        log_p = fa * (rho @ alpha.T - 0.5 * ((inv_l + alpha ** 2) @ phi) + g[:, None])
        v = log_p + np.log(pi + 1e-8)
        m = v.max(axis=1)
        lse = m + np.log(np.exp(v - m[:, None]).sum(axis=1))
        q = np.exp(v - lse[:, None])
        pi = q.sum(axis=0) / q.sum()
        elbo = lse.sum() + fb * 0.5 * (np.log(inv_l) - inv_l - alpha ** 2 + 1).sum()
        if i > 0 and elbo - prev < eps:
            break
        prev = elbo
    return q.astype(np.float32), pi.astype(np.float32), iterations


# ------------------------------------------------- chunks end to end ----

def training_set(seg, emb):
    rows, where = [], []
    need = np.float32(0.2) * np.float32(seg.shape[1])
    for c in range(seg.shape[0]):
        sums = seg[c].sum(axis=1, dtype=np.float32)
        clean = np.abs(sums - np.float32(1.0)) < np.float32(1e-6)
        for s in range(3):
            act = seg[c][clean, s].sum(dtype=np.float32)
            if act >= need and np.all(np.isfinite(emb[c, s])):
                rows.append(emb[c, s])
                where.append((c, s))
    return np.asarray(rows, dtype=np.float32).reshape(-1, emb.shape[2]), where


def unit(v):
    v = v.astype(np.float32)
    n = np.float32(np.sqrt(v @ v))
    return v / n if n > 0 else v


def assign(seg, emb, centroids):
    k = len(centroids)
    hard = np.full((seg.shape[0], 3), -2, dtype=np.int64)
    cents = [unit(c) for c in centroids]
    for c in range(seg.shape[0]):
        act = seg[c].sum(axis=0)
        active = [s for s in range(3) if act[s] > 0]
        score = np.full((3, k), -np.inf, dtype=np.float32)
        for s in active:
            if np.all(np.isfinite(emb[c, s])):
                e = unit(emb[c, s])
                score[s] = [np.float32(e @ cc) + np.float32(1) for cc in cents]
        finite = score[np.isfinite(score)]
        if finite.size:
            score[~np.isfinite(score)] = finite.min() - np.float32(1)
        need = min(k, len(active))
        best, best_sum = None, -np.inf
        # Every choice of `need` locals and distinct speakers, scored alike.
        for locals_ in itertools.combinations(active, need):
            for speakers in itertools.permutations(range(k), need):
                total = np.float32(0)
                for s, q in zip(locals_, speakers):
                    total = np.float32(total + score[s, q])
                if total > best_sum:
                    best, best_sum = list(zip(locals_, speakers)), total
        for s, q in best or []:
            hard[c, s] = q
    for c in range(seg.shape[0]):
        for s in range(3):
            if not seg[c, :, s].sum() > 0:
                hard[c, s] = -2
    return hard


def cluster_chunks(seg, emb, p, tr_diag, psi_diag):
    rows, _ = training_set(seg, emb)
    if len(rows) < 2:
        return np.where(seg.sum(axis=1) > 0, 0, -2), rows, None
    merges, gap = centroid_linkage(rows)
    labels = flat_labels(merges, len(rows), 0.6)
    feats = plda_features(p, tr_diag, rows)
    q, pi, _ = vbx(labels, feats, psi_diag[:128].astype(np.float32))
    kept = [s for s in range(len(pi)) if pi[s] > np.float32(1e-7)]
    centroids = []
    for k in kept:
        w = max(q[:, k].sum(dtype=np.float32), np.float32(1e-8))
        centroids.append(((q[:, k] / w)[:, None] * rows).sum(axis=0, dtype=np.float32))
    return assign(seg, emb, centroids), rows, (merges, gap)


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(20240611)

    # PLDA model, its 32-bit twin and a damaged copy with a zero variance.
    p = make_plda(rng)
    write_plda("plda", p)
    write_plda("plda_f32", p, np.float32)
    zero = dict(p)
    zero["psi"] = p["psi"].copy()
    zero["psi"][5] = 0.0
    write_plda("plda_zero_psi", zero)
    tr_diag, psi_diag = diagonalise(p)
    save("plda/expected_psi.npy", psi_diag)
    save("plda/expected_tr.npy", tr_diag)
    centres = rng.normal(0.0, 1.0, (3, 256))
    train = np.concatenate([c + rng.normal(0.0, 0.3, (8, 256)) for c in centres]).astype(np.float32)
    save("plda/train.npy", train, np.float32)
    save("plda/expected_features.npy", plda_features(p, tr_diag, train))

    # AHC: five groups of unequal spread; retried until no step is a near tie
    # and no merge sits at the threshold, so float and double agree.
    for attempt in range(100):
        centres = rng.normal(0.0, 1.0, (5, 24))
        spreads = [0.15, 0.25, 0.35, 0.5, 0.2]
        sizes = [6, 5, 7, 3, 4]
        rows = np.concatenate([c + rng.normal(0.0, s, (n, 24)) for c, s, n in zip(centres, spreads, sizes)])
        rows = rows[rng.permutation(len(rows))].astype(np.float32)
        merges, gap = centroid_linkage(rows)
        if gap > 1e-3 and min(abs(h - 0.6) for _, _, h in merges) > 1e-3:
            break
    else:
        raise SystemExit("no well-separated AHC fixture")
    save("ahc/rows.npy", rows, np.float32)
    save("ahc/expected_merges.npy", np.asarray([[a, b, h] for a, b, h in merges]))
    save("ahc/expected_labels.npy", flat_labels(merges, len(rows), 0.6))

    # VBx on random features with a redundant start label.
    feats = np.concatenate([rng.normal(m, 1.0, (20, 16)) for m in (-2.0, 0.0, 2.5)]).astype(np.float32)
    phi = rng.uniform(1.0, 30.0, 16).astype(np.float32)
    labels = np.repeat([0, 1, 2], 20)
    labels[rng.choice(60, 6, replace=False)] = 3
    q, pi, iters = vbx(labels, feats, phi)
    save("vbx/features.npy", feats, np.float32)
    save("vbx/phi.npy", phi, np.float32)
    save("vbx/labels.npy", labels)
    save("vbx/expected_q.npy", q)
    save("vbx/expected_pi.npy", pi)
    save("vbx/expected_iterations.npy", [iters])

    # Chunks: 14 chunks of three local speakers drawn from three voices,
    # with overlaps, silent speakers and embeddings left out.
    voices = rng.normal(0.0, 1.0, (3, 256))
    chunks = 14
    seg = np.zeros((chunks, FRAMES, 3), dtype=np.float32)
    emb = np.full((chunks, 3, 256), np.nan, dtype=np.float32)
    for c in range(chunks):
        order = rng.permutation(3)
        spans = [(0, 300), (250, 589), (100, 180)]
        for s in range(3):
            if c % 5 == 4 and s == 2:
                continue  # silent local speaker
            a, b = spans[s]
            seg[c, a:b, s] = 1.0
            if c % 7 == 3 and s == 1:
                continue  # active without an embedding
            emb[c, s] = voices[order[s]] + rng.normal(0.0, 0.25, 256)
    hard, rows, (merges, gap) = cluster_chunks(seg, emb, p, tr_diag, psi_diag)
    if gap <= 1e-4 or min(abs(h - 0.6) for _, _, h in merges) <= 1e-3:
        raise SystemExit("chunk fixture too close to a tie")
    save("chunks/segmentations.npy", seg, np.float32)
    save("chunks/embeddings.npy", emb, np.float32)
    save("chunks/expected_hard.npy", hard)
    save("chunks/expected_training_rows.npy", [len(rows)])

    with open(os.path.join(OUT, "manifest.txt"), "w") as f:
        f.write("plda ahc vbx chunks\n")


main()
