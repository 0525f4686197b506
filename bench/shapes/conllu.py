"""CoNLL-U through `corpus:` (row conllu-corpus), from the CoNLL-U
benchmark's treebank: sentences of one to three words, of two to five, of eight to thirty, of
a hundred and more, words whose columns are empty, sentences with many comments."""
from . import Shape

CONLLU = "import conllu\nconllu.parse(open(sys.argv[1], encoding='utf-8').read())"


def treebank(**shape):
    def make(path, nbytes, seed):
        import conllu_bench
        return conllu_bench.write_treebank(path, nbytes / 1e6, seed=seed, **shape)
    return make


SHAPES = [
    Shape("conllu-corpus", "short-sentences", treebank(lengths=(1, 3)), peer=CONLLU),
    Shape("conllu-corpus", "sentences-2-5", treebank(lengths=(2, 5)), peer=CONLLU),
    Shape("conllu-corpus", "sentences-8-30", treebank(lengths=(8, 30)), peer=CONLLU),
    Shape("conllu-corpus", "long-sentences", treebank(lengths=(120, 200)), peer=CONLLU),
    Shape("conllu-corpus", "bare-columns", treebank(bare=True), peer=CONLLU),
    Shape("conllu-corpus", "many-comments", treebank(comments=8), peer=CONLLU),
]
