"""Shared checks of conditions a table source applies itself: a fresh document
(whose reads are pushed down) against one read whole, over conjunctions of
equalities written either way round."""


def engine_filtered(query):
    """The query with a condition no source is offered after its last step's
    predicates (`[true]`), so that the engine tests every row itself: a
    source answers the offered conditions whatever was read before."""
    for tail in ("::id @| count", " @| count", "::id", ""):
        head = query[:len(query) - len(tail)]
        if query.endswith(tail) and head.endswith("]"):
            return head + "[true]" + tail
    return query


def engine_answer(whole, query, method):
    """The answer of a document read whole, where the engine filters the
    rows: a count, which the source answers whatever was read before, is
    taken as the number of nodes the filtered path gives."""
    for tail in ("::id @| count", " @| count"):
        if method == "values" and query.endswith(tail):
            return [len(whole.nodes(engine_filtered(query[:-len(tail)])))]
    return getattr(whole, method)(engine_filtered(query))


def differences(fresh, whole, steps):
    """(query, answer, whole read's answer) for each step and its count where
    a fresh document answers apart from one read whole."""
    for step in steps:
        for query, method in ((step, "nodes"), (step + " @| count", "values")):
            got = getattr(fresh(), method)(query)
            want = engine_answer(whole, query, method)
            if got != want:
                yield query, got, want


def conjunction_steps(rng, table, row, columns, literal):
    """Two steps over `table` holding the same two or three equalities with
    the cells of `row` (a dict by column; most conjunctions so keep some
    rows), each written either way round: joined by "&&", and in brackets."""
    held = [c for c in columns if row[c] is not None and row[c] != ""] or [columns[0]]
    terms = [f"::{c} = {literal(row[c] if row[c] not in (None, '') else 7)}"
             for c in rng.sample(held, min(len(held), rng.choice((2, 3))))]
    terms = [t if rng.random() < 0.5 else " = ".join(reversed(t.split(" = "))) for t in terms]
    return [f"/{table}/*[" + " && ".join(terms) + "]", f"/{table}/*[" + "][".join(terms) + "]"]
