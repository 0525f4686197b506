"""Saved sites (rows web-site, web-site-all and web-site-titles), from the site benchmark's generator: many
small pages, a few large ones, pages of four hundred links, pages of a
head and five links alone."""
from . import Shape


def site(page_bytes, links_a_page):
    """Pages of about `page_bytes` (at least their head and links) with
    `links_a_page` links each."""
    def make(path, nbytes, seed):
        import web_open
        return web_open.generate(path, max(1, nbytes // page_bytes), nbytes / 2**20, seed=seed,
                                 links_a_page=links_a_page)
    return make


def bare_pages(path, nbytes, seed):
    """Pages of their head and five links alone, about 600 bytes each: a
    page node and its links every few hundred bytes."""
    import web_open
    return web_open.generate(path, max(1, nbytes // 600), 0, seed=seed, links_a_page=5)


SHAPES = [Shape(row, name, make) for row in ("web-site", "web-site-all", "web-site-titles") for name, make in (
    ("pages-600b", bare_pages),
    ("small-pages-1k", site(1000, 5)),
    ("large-pages-100k", site(100_000, 40)),
    ("links-400-a-page", site(20_000, 400)),
)]
