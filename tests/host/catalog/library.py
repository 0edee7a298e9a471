# Run by library.sh through calibre-debug: builds a calibre library from the project's test books
# through calibre's own database layer (the same code `calibredb add` runs; calibredb itself
# refuses to start while any content server of the same user is running, which other tests may
# have open). Arguments: LIBRARY_DIR FIXTURES_DIR COVERS_DIR EXTRA_COUNT
import os
import sys

from calibre.ebooks.metadata.book.base import Metadata
from calibre.ebooks.metadata.meta import get_metadata
from calibre.gui2 import ensure_app, load_builtin_fonts
from calibre.library import db

ensure_app()  # the cover painter needs Qt (offscreen)
load_builtin_fonts()
from calibre.ebooks.covers import create_cover  # noqa: E402

lib, fixtures, extra = sys.argv[1], sys.argv[2], int(sys.argv[3])

# (files, title, authors, series, index, tags, language, cover: 'own' (the file's), 'new' (painted) or
# '' (none), description)
BOOKS = [
    (['epub/閒話選-epub3.epub'], '閒話選', ['閒人'], '閒話', 1, ['散文', '雜談'], 'zho', 'own',
     '<p>從《閒話集》選出的短篇，<b>附封面</b>。</p>'),
    (['epub/閒話集.epub', 'kindle/閒話集-kf8.azw3', 'txt/閒話集-utf8-bom.txt'], '閒話集', ['閒人'], '閒話', 2,
     ['小說', '雜談'], 'zho', 'new', '<p>三十章的長篇閒話，有 EPUB、AZW3 與純文字三種格式。</p>'),
    (['kindle/閒話集-kf8.azw3'], '閒話集（Kindle 版）', ['閒人'], '閒話', 3, ['小說'], 'zho', 'new',
     '<p>只有 AZW3 格式的版本。</p>'),
    (['txt/唐詩三百首-big5.txt'], '唐詩三百首', ['蘅塘退士'], '', None, ['詩', '唐代'], 'zho', 'new',
     '<p>清代蘅塘退士編選的唐詩選集。</p>'),
    (['txt/混排短篇.txt'], '混排短篇', ['測試者', '閒人'], '', None, ['測試'], 'zho', '',
     '<p>中文夾雜 Latin words 與 2024 年的數字。</p>'),
    (['epub/kusamakura-japanese-vertical-writing.epub'], '草枕', ['夏目漱石'], '', None, ['小說', '日本'], 'jpn',
     'new', '<p>直排的日文小說。</p>'),
    (['epub/moby-dick.epub'], 'Moby-Dick', ['Herman Melville'], '', None, ['小說', '英文'], 'eng', 'own',
     '<p>The whale &amp; the sea.</p>'),
    (['epub/wasteland-otf-obf.epub'], 'The Waste Land', ['T. S. Eliot'], '', None, ['詩', '英文'], 'eng', 'new',
     '<p>A poem with obfuscated fonts.</p>'),
    (['txt/闲话集-gb18030.txt'], '闲话集（简体）', ['閒人'], '閒話', 4, ['小說', '簡體'], 'zho', 'new',
     '<p>GB18030 編碼的簡體版。</p>'),
]

api = db(lib).new_api
items = []
for files, title, authors, series, index, tags, lang, cover, desc in BOOKS:
    first = os.path.join(fixtures, files[0])
    ext = os.path.splitext(first)[1][1:].lower()
    mi = Metadata(title, authors)
    if cover == 'own':
        with open(first, 'rb') as f:
            mi.cover_data = get_metadata(f, ext).cover_data
    elif cover == 'new':
        mi.cover_data = ('jpg', create_cover(title, authors, series or None, index))
    mi.tags = tags
    mi.languages = [lang]
    mi.comments = desc
    mi.publisher = '測試書局'
    if series:
        mi.series, mi.series_index = series, index
    fmts = {os.path.splitext(p)[1][1:].upper(): os.path.join(fixtures, p) for p in files}
    items.append((mi, fmts))

# Extra small books for paging: generated texts, three authors taking turns, a tag each.
gen = os.path.join(lib, '.generated')
os.makedirs(gen, exist_ok=True)
for i in range(1, extra + 1):
    path = os.path.join(gen, f'{i:04d}.txt')
    with open(path, 'w', encoding='utf-8') as f:
        f.write(f'第{i}本\n\n第一章\n\n這是為了分頁而產生的第 {i} 本書。\n')
    mi = Metadata(f'產生的書 {i:04d}', [f'作者{i % 3 + 1}'])
    mi.tags = ['產生']
    mi.languages = ['zho']
    items.append((mi, {'TXT': path}))

ids, dups = api.add_books(items, run_hooks=False)
if dups:
    sys.exit(f'not added (already there): {[m.title for m, _ in dups]}')
print(f'{len(ids)} books in {lib}')
