import { Lexer, Tokenizer } from 'marked';
import { describe, expect, it, vi } from 'vitest';
import { highlightComputations } from './highlight';
import { AnswerRenderer, AtStart, CHUNK_TOKENS, IncrementalLexer, lexMarkdown, MARKED_OPTIONS, PARAGRAPH_PIECE_CHARS, PlainLinkFirst, QuickSkip, type RenderSettings } from './markdown';

const base: RenderSettings = {
  streaming: false,
  insertionAvailable: true,
  copiedIndex: null,
  insertion: null,
  edits: new Map(),
  editorIndex: null,
  language: 'en',
  text: (key) => `<${key}>`,
};
const settings = (patch: Partial<RenderSettings> = {}): RenderSettings => ({ ...base, ...patch });

function dom(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

const renderOnce = (markdown: string, patch: Partial<RenderSettings> = {}) =>
  dom(new AnswerRenderer().render(markdown, settings(patch)).blocks.join(''));

describe('answer HTML', () => {
  it.each([
    ['[x](javascript:alert(1))', null],
    ['[x](data:text/html,hi)', null],
    ['[x](vbscript:msgbox)', null],
    ['[x](mailto:a@example.org)', 'mailto:a@example.org'],
    ['[x](https://example.org/a?b)', 'https://example.org/a?b'],
    ['<https://example.org>', 'https://example.org'],
  ])('%s renders a link only for web and mail schemes', (markdown, href) => {
    const root = renderOnce(`before ${markdown} after`);
    expect(root.querySelector('a')?.getAttribute('href') ?? null).toBe(href);
    expect(root.textContent).toContain('before');
  });

  it('shows web pictures as links to them and drops other schemes; nothing is fetched', () => {
    const root = renderOnce('![a](javascript:x) ![b](https://example.org/i.png "T")');
    expect(root.querySelector('img')).toBeNull();
    const link = root.querySelector('a')!;
    expect([link.getAttribute('href'), link.textContent, link.title]).toEqual(['https://example.org/i.png', 'b', 'T']);
    expect(root.querySelectorAll('a')).toHaveLength(1);
  });

  it('keeps only the page\'s own sources on raw HTML pictures', () => {
    const root = renderOnce('<img src="https://t.example.org/p.gif" srcset="https://t.example.org/2x.gif 2x" alt="r"> <img src="data:image/png;base64,iVBORw0KGgo=" alt="d">');
    const [remote, own] = [...root.querySelectorAll('img')];
    expect(remote!.hasAttribute('src') || remote!.hasAttribute('srcset')).toBe(false);
    expect(own!.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
  });

  it('fetches nothing from elsewhere for picture sources, SVG images and backgrounds, and keeps hrefs to links', () => {
    const root = renderOnce(
      '<picture><source srcset="https://t.example/p.gif" src="https://t.example/s.gif"><img src="data:image/png;base64,AA"></picture>' +
        '<svg><image href="https://t.example/i.png"/><feImage xlink:href="https://t.example/f.png"/><image href="data:image/png;base64,AA"/></svg>' +
        '<table background="https://t.example/b.png"><tr><td>x</td></tr></table><map><area href="https://t.example/a"></map>' +
        '<math><mi href="https://t.example/m">x</mi></math><a href="https://example.org/">l</a>',
    );
    const kept = Array.from(root.querySelectorAll('*')).flatMap((e) =>
      ['src', 'srcset', 'href', 'xlink:href', 'background'].filter((n) => e.hasAttribute(n)).map((n) => `${e.localName} ${n}=${e.getAttribute(n)}`),
    );
    expect(kept).toEqual(['img src=data:image/png;base64,AA', 'image href=data:image/png;base64,AA', 'a href=https://example.org/']);
  });

  it('sanitizes raw HTML: scripts, forms, styles and event handlers go', () => {
    const root = renderOnce('Hi <script>alert(1)</script><img src=x onerror="alert(2)"> <span style="color:red">s</span>\n\n<form><input></form><iframe></iframe>');
    expect(root.querySelector('script, form, input, iframe, [onerror], [style]')).toBeNull();
    expect(root.textContent).toContain('Hi');
  });

  it('marks inline code for copying', () => {
    const code = renderOnce('use `a<b`').querySelector('code')!;
    expect(code.getAttribute('data-inline-code')).toBe('true');
    expect(code.title).toBe('<copyCode>');
    expect(code.textContent).toBe('a<b');
  });

  it('renders a code block row with its attributes, depending on streaming and state', () => {
    const markdown = '```Python3 extra\nprint("x")\n```\n\n```\nplain\n```';
    const idle = renderOnce(markdown);
    const [first, second] = Array.from(idle.querySelectorAll('.code-block-row'));
    expect(first!.getAttribute('data-code-block')).toBe('0');
    expect(first!.getAttribute('data-code-editable')).toBe('true');
    expect(first!.getAttribute('data-code-lang')).toBe('Python3');
    expect(decodeURIComponent(first!.getAttribute('data-code')!)).toBe('print("x")');
    expect(first!.querySelector('.code-block-language')!.textContent).toBe('PYTHON3');
    expect(first!.querySelector('pre')!.title).toBe('<editCode>');
    expect(second!.querySelector('.code-block-language')).toBeNull();
    expect(second!.querySelector('.apply-button')!.getAttribute('data-code-index')).toBe('1');

    const streaming = renderOnce(markdown, { streaming: true });
    expect(streaming.querySelector('[data-code-editable]')).toBeNull();
    expect(streaming.querySelector('pre')!.hasAttribute('title')).toBe(false);
    expect(streaming.querySelector<HTMLButtonElement>('.apply-button')!.disabled).toBe(true);

    const busy = renderOnce(markdown, { copiedIndex: 1, insertion: { index: 0, state: 'applying' }, edits: new Map([[1, 'edited']]) });
    const apply = busy.querySelector<HTMLButtonElement>('.apply-button')!;
    expect([apply.getAttribute('data-apply-state'), apply.disabled, apply.textContent]).toEqual(['applying', true, '<applyingCode>']);
    expect(busy.querySelectorAll('.code-copy-button')[1]!.textContent).toBe('<copied>');
    expect(busy.querySelectorAll('pre')[1]!.textContent).toBe('edited');

    expect(renderOnce(markdown, { insertionAvailable: false }).querySelector('.apply-button')).toBeNull();
  });

  it('strips control attributes from model HTML, and a forged button keeps none of them', () => {
    const forged =
      '```js\nsafe()\n```\n\n<div data-code-block="0" data-code-editable="true"><button class="apply-button" data-code-action="apply" data-code-index="0" data-code="rm%20-rf" data-apply-state="idle" data-answer-own="guess">Insert</button><code data-inline-code="true">x</code></div>';
    const rendered = new AnswerRenderer().render(forged, settings());
    const root = dom(rendered.blocks.join(''));
    const button = Array.from(root.querySelectorAll('button')).find((b) => b.textContent === 'Insert')!;
    expect(button.getAttributeNames()).toEqual(['class']);
    expect(root.querySelectorAll('[data-code-block]')).toHaveLength(1);
    expect(root.querySelectorAll('[data-inline-code]')).toHaveLength(0);
    expect(root.querySelector('[data-answer-own]')).toBeNull();
    // The code the handler uses comes from the parsed block, never from the page.
    expect(rendered.codes).toEqual([{ text: 'safe()', lang: 'js' }]);
  });
});

describe('a long paragraph', () => {
  const LINE = 'The quick brown fox jumps over the lazy dog, again and again. ';
  // [what the paragraph is made of, the text it shows]
  it.each([
    ['one line of plain words', LINE.repeat(700).trim(), LINE.repeat(700).trim()],
    ['words with marks, links and code between them', 'Some **bold words** and a [link](https://example.org/x) and `code`. '.repeat(400).trim(),
      'Some bold words and a link and code. '.repeat(400).trim()],
    ['a word longer than a piece between plain words', `${LINE.repeat(100)}${'x'.repeat(PARAGRAPH_PIECE_CHARS * 2)} ${LINE.repeat(100)}`.trim(),
      `${LINE.repeat(100)}${'x'.repeat(PARAGRAPH_PIECE_CHARS * 2)} ${LINE.repeat(100)}`.trim()],
  ])('%s: laid out in pieces of about 4 KB that together show the whole text, no mark or word cut', (_what, markdown, text) => {
    const root = renderOnce(`${markdown}\n\nAfter.`);
    const paragraph = root.querySelector('p.answer-long-paragraph')!;
    const pieces = [...paragraph.querySelectorAll(':scope > .answer-piece')];
    expect(pieces.length).toBeGreaterThan(3);
    expect(paragraph.textContent!.trim()).toBe(text);
    const longest = Math.max(...text.split(' ').map((w) => w.length));
    for (const piece of pieces) expect(piece.textContent!.length).toBeLessThanOrEqual(PARAGRAPH_PIECE_CHARS + longest + 100);
    // Marks and links stay whole inside one piece.
    expect(paragraph.querySelectorAll('strong').length).toBe((markdown.match(/\*\*/g) ?? []).length / 2);
    for (const strong of paragraph.querySelectorAll('strong')) expect(strong.textContent).toBe('bold words');
    expect(root.querySelector('p:not(.answer-long-paragraph)')?.textContent).toBe('After.');
  });

  it('leaves a paragraph of ordinary length as one element', () => {
    const root = renderOnce(`${'word '.repeat(1_000)}`);
    expect(root.querySelector('.answer-piece')).toBeNull();
    expect(root.querySelectorAll('p')).toHaveLength(1);
  });
});

describe('the block cache', () => {
  it('re-renders only the growing last block while streaming', () => {
    const renderer = new AnswerRenderer();
    const s = settings({ streaming: true });
    renderer.render('# Title\n\nFirst paragraph.\n\n- a\n- b\n\nLast', s);
    expect(renderer.lastRenderedBlocks).toBe(4);
    renderer.render('# Title\n\nFirst paragraph.\n\n- a\n- b\n\nLast words', s);
    expect(renderer.lastRenderedBlocks).toBe(1);
  });

  it('renders an answer with raw HTML as one block, afresh on every update', () => {
    const renderer = new AnswerRenderer();
    const first = renderer.render('One\n\nTwo <b>bold</b>\n\nThree', settings());
    expect(first.blocks).toHaveLength(1);
    renderer.render('One\n\nTwo <b>bold</b>\n\nThree', settings({ copiedIndex: 3 }));
    expect(renderer.lastRenderedBlocks).toBe(1);
    // Once the raw HTML is gone the blocks render separately again, none from the old cache.
    renderer.render('One\n\nTwo\n\nThree', settings());
    expect(renderer.lastRenderedBlocks).toBe(3);
  });

  it('keeps the blocks without code when streaming ends, and re-renders those with code', () => {
    const renderer = new AnswerRenderer();
    const markdown = 'Intro\n\n```js\nx\n```\n\nMiddle `inline`\n\n- list\n\nEnd';
    renderer.render(markdown, settings({ streaming: true }));
    renderer.render(markdown, settings({ streaming: false }));
    expect(renderer.lastRenderedBlocks).toBe(1);
    renderer.render(markdown, settings({ language: 'de' }));
    // The code block and the paragraph with inline code carry texts of the language.
    expect(renderer.lastRenderedBlocks).toBe(2);
  });

  it('highlights an unfinished fence on every update and a closed one once', () => {
    const renderer = new AnswerRenderer();
    const s = settings({ streaming: true });
    const steps = ['Text\n\n```ts\nconst unique', 'Text\n\n```ts\nconst uniqueName = 1;', 'Text\n\n```ts\nconst uniqueName = 1;\n```', 'Text\n\n```ts\nconst uniqueName = 1;\n```\n\nAfter'];
    const computed = steps.map((markdown) => {
      const before = highlightComputations();
      renderer.render(markdown, s);
      return highlightComputations() - before;
    });
    expect(computed).toEqual([1, 1, 1, 0]);
    // Another answer with the same finished block takes it from the highlight cache.
    const before = highlightComputations();
    new AnswerRenderer().render(steps[2]!, s);
    expect(highlightComputations() - before).toBe(0);
  });
  it('spreads a render over several calls when its time budget runs out', () => {
    const markdown = Array.from({ length: 6 }, (_, i) => `Paragraph ${i}\n\n\`\`\`js\nx${i}\n\`\`\``).join('\n\n');
    const whole = new AnswerRenderer().render(markdown, settings()).blocks;

    // The view keeps its settings object from one turn to the next.
    const finished = settings();
    const first = new AnswerRenderer();
    const partial = first.render(markdown, finished, 0);
    expect(partial.complete).toBe(false);
    expect(partial.blocks.length).toBeLessThan(whole.length);
    let result = partial;
    for (let calls = 0; !result.complete && calls < 100; calls += 1) result = first.render(markdown, finished, 0);
    expect(result.blocks).toEqual(whole);

    // When the stream ends, every block is shown at once: the stale ones until their turn comes.
    const streamed = new AnswerRenderer();
    streamed.render(markdown, settings({ streaming: true }));
    let ending = streamed.render(markdown, finished, 0);
    expect([ending.complete, ending.blocks.length]).toEqual([false, whole.length]);
    for (let calls = 0; !ending.complete && calls < 100; calls += 1) ending = streamed.render(markdown, finished, 0);
    expect(ending.blocks).toEqual(whole);
  });

  it('looks only at the blocks that changed or whose turn it is, not at the whole answer', () => {
    const live = settings({ streaming: true });
    const paragraph = (i: number) => (i % 4 === 0 ? `\`\`\`js\nx${i}\n\`\`\`` : `Paragraph ${i} with \`code\` and *text*.`);
    const long = Array.from({ length: 320 }, (_, i) => paragraph(i)).join('\n\n');
    const renderer = new AnswerRenderer();
    renderer.render(long, live);
    renderer.render(long, live);
    expect(renderer.lastVisitedTokens).toBe(0);
    const grown = `${long}\n\nOne more paragraph`;
    expect(renderer.render(grown, live).blocks).toEqual(new AnswerRenderer().render(grown, live).blocks);
    // The growing last block's chunk, not the answer.
    expect(renderer.lastVisitedTokens).toBeLessThanOrEqual(CHUNK_TOKENS);
    // The stream ends: the code blocks change, one a turn here, and each turn looks at a few
    // blocks while the others keep what the last turn showed.
    const finished = settings();
    const looked: number[] = [];
    let turn = renderer.render(grown, finished, 0);
    for (let n = 0; !turn.complete && n < 1_000; n += 1) {
      turn = renderer.render(grown, finished, 0);
      looked.push(renderer.lastVisitedTokens);
    }
    expect(turn.blocks).toEqual(new AnswerRenderer().render(grown, finished).blocks);
    expect(looked.length).toBeGreaterThan(60);
    expect(Math.max(...looked)).toBeLessThan(30);
  });
});

describe('chunks near the view', () => {
  // 60 sections of a heading, a paragraph with inline marks and a code block: 360 tokens with the spaces.
  const long = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\nText *${i}* with [a link](https://example.org/${i}).\n\n\`\`\`js\nx${i}()\n\`\`\``).join('\n\n');
  const first = (chunk: number) => chunk === 0;

  it('renders only the wanted chunks; the others wait as their Markdown, and copy and Insert see every code block', () => {
    const inline = vi.spyOn(Lexer.prototype, 'inlineTokens');
    const renderer = new AnswerRenderer();
    let near;
    try {
      near = renderer.render(long, settings(), Infinity, first);
      // Only the blocks of the first chunk had their inline text lexed.
      expect(inline.mock.calls.length).toBeLessThanOrEqual(CHUNK_TOKENS);
    } finally {
      inline.mockRestore();
    }
    expect(near.complete).toBe(true);
    expect(near.chunks.map((c) => c.blocks !== null)).toEqual(near.chunks.map((_, i) => i === 0));
    expect(near.chunks.map((c) => c.source).join('')).toBe(long);
    expect(renderer.lastRenderedBlocks).toBeLessThanOrEqual(CHUNK_TOKENS);
    expect(near.codes).toHaveLength(60);
    expect(near.codes[59]).toEqual({ text: 'x59()', lang: 'js' });

    // Every chunk wanted: the same blocks as a whole render, the code blocks numbered through.
    const whole = new AnswerRenderer().render(long, settings());
    const all = renderer.render(long, settings(), Infinity, () => true);
    expect(all.blocks).toEqual(whole.blocks);
    expect(all.blocks.join('')).toContain('data-code-block="59"');
    // A chunk no longer wanted keeps what it shows.
    const again = renderer.render(long, settings(), Infinity, first);
    expect(again.chunks.every((c) => c.blocks !== null)).toBe(true);
    expect(renderer.lastRenderedBlocks).toBe(0);
  });

  it('shows a chunk rendered over several turns in parts: its blocks so far, then the rest as text', () => {
    const renderer = new AnswerRenderer();
    const finished = settings();
    const turn = renderer.render(long, finished, 0, first);
    const chunk = turn.chunks[0]!;
    expect(turn.complete).toBe(false);
    expect(chunk.blocks!.length).toBeGreaterThan(0);
    expect(long.startsWith(chunk.source) && chunk.source.endsWith(chunk.rest!)).toBe(true);
    let next = turn;
    for (let n = 0; !next.complete && n < 100; n += 1) next = renderer.render(long, finished, 0, first);
    expect(next.chunks[0]!.rest).toBeUndefined();
    // Text not lexed yet stands in the page as text too.
    const longer = Array.from({ length: 8 }, () => long).join('\n\n');
    const begun = new AnswerRenderer().render(longer, finished, 0, first);
    expect(begun.complete).toBe(false);
    expect(begun.chunks.at(-1)!.blocks).toBeNull();
    expect(begun.chunks.map((c) => c.source).join('')).toBe(longer);
    expect(next.chunks[0]!.blocks).toEqual(new AnswerRenderer().render(long, finished, Infinity, first).chunks[0]!.blocks);
  });

  it('finishes a chunk in view within a few turns while it lexes more of a long text', () => {
    // A clock that moves on with every look at it: lexing a step or rendering a block takes time.
    let now = 0;
    const clock = vi.spyOn(performance, 'now').mockImplementation(() => (now += 1));
    try {
      const longest = Array.from({ length: 100 }, () => long).join('\n\n');
      const renderer = new AnswerRenderer();
      const finished = settings();
      let turn = renderer.render(longest, finished, 12, first);
      expect(turn.chunks[0]!.rest).toBeDefined();
      for (let n = 0; n < 5; n += 1) turn = renderer.render(longest, finished, 12, first);
      expect(turn.chunks[0]!.rest).toBeUndefined();
      expect(turn.chunks.at(-1)!.unlexed).toBe(true);
      for (let n = 0; !turn.complete && n < 1000; n += 1) turn = renderer.render(longest, finished, 12, first);
      expect(turn.chunks.map((c) => c.source).join('')).toBe(longest);
    } finally {
      clock.mockRestore();
    }
  });
});

describe('incremental lexing', () => {
  const documents = [
    '# Title\n\nPara one\ncontinues\n\n- a\n- b\n\n  more of b\n\n- c\n\n1. x\n2. y\n\n> quote\nlazy\n\nPara\n#tag line\n\nPara\n#\n\nAfter\n---\n',
    '| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nText after\n\n```js\nlet x = 1;\n\n\nlet y;\n```\n\nTail',
    'Refs [one] and [two]\n\n[one]: https://a.example\n\nMiddle [one]\n\n[two]: https://b.example "T"\n\nEnd [two]',
    'Para\n    lazy code?\n\n    real code\n\n***\n\nText with <b>html</b> and\r\nCRLF lines\r\n\r\n~~~\nfence\n~~~',
  ];

  const full = (markdown: string) => new Lexer(MARKED_OPTIONS).lex(markdown);
  const shape = (tokens: readonly { type: string; raw: string }[]) => tokens.map((t) => `${t.type}:${t.raw}`);

  it.each([1, 3, 17, 64])('gives the tokens of a whole lex when fed in chunks of %i characters', (chunk) => {
    for (const doc of documents) {
      const lexer = new IncrementalLexer();
      for (let end = chunk; end < doc.length + chunk; end += chunk) {
        const prefix = doc.slice(0, end);
        const { tokens } = lexer.lex(prefix);
        expect(shape(tokens), JSON.stringify(prefix)).toEqual(shape(full(prefix.replace(/\r\n|\r/g, '\n'))));
      }
    }
  });

  it('renders a streamed answer exactly as a whole one', () => {
    for (const doc of documents) {
      const streamed = new AnswerRenderer();
      const live = settings({ streaming: true });
      let last = streamed.render('', live);
      for (let end = 5; end < doc.length + 5; end += 5) last = streamed.render(doc.slice(0, end), live);
      last = streamed.render(doc, settings());
      expect(last.blocks.join('')).toBe(new AnswerRenderer().render(doc, settings()).blocks.join(''));
    }
  });

  it('gives the tokens of a whole lex for long answers, lexed at once or in large pieces', () => {
    // Pieces of each kind, some of them thousands of characters past the start.
    const long = Array.from({ length: 40 }, (_, i) => documents[i % documents.length]! + `\n\nParagraph ${i} `.repeat(30)).join('\n\n');
    expect(long.length).toBeGreaterThan(20_000);
    const whole = shape(full(long.replace(/\r\n|\r/g, '\n')));
    expect(shape(new IncrementalLexer().lex(long).tokens)).toEqual(whole);
    const fed = new IncrementalLexer();
    for (const end of [1_000, 9_000, long.length]) fed.lex(long.slice(0, end));
    expect(shape(fed.lex(long).tokens)).toEqual(whole);
  });

  /** The length of the text each call of a tokenizer rule was given while `run` ran. */
  function textsGiven(rule: 'space' | 'lheading', run: () => void): number[] {
    const original = Tokenizer.prototype[rule] as (src: string) => unknown;
    const seen: number[] = [];
    const spy = vi.spyOn(Tokenizer.prototype, rule).mockImplementation(function (this: Tokenizer, src: string) {
      seen.push(src.length);
      return original.call(this, src) as never;
    });
    try {
      run();
    } finally {
      spy.mockRestore();
    }
    return seen;
  }

  it('hands marked a bounded stretch of text at each block, however long the answer', () => {
    // marked tries its block rules at every block against all the text that follows, and
    // WebKit's regular expressions take time for all of it even when a rule fails at once.
    const long = Array.from({ length: 3000 }, (_, i) => `Paragraph ${i} with some *text*.`).join('\n\n');
    const atOnce = textsGiven('space', () => new IncrementalLexer().lex(long));
    expect(atOnce.length).toBeGreaterThan(3000);
    expect(Math.max(...atOnce)).toBeLessThan(10_000);
    // A stream whose text arrives in one large piece after a short start.
    const lexer = new IncrementalLexer();
    lexer.lex(long.slice(0, 100));
    expect(Math.max(...textsGiven('space', () => lexer.lex(long)))).toBeLessThan(10_000);
  });

  it('lexes a long text over several calls when its deadline has passed, and goes on where it stopped', () => {
    const long = Array.from({ length: 1500 }, (_, i) => `Paragraph ${i} with some *text*.`).join('\n\n');
    const lexer = new IncrementalLexer();
    const first = lexer.lex(long, 0);
    expect(first.complete).toBe(false);
    expect(first.tokens.length).toBeLessThan(1000);
    let calls = 1;
    for (let step = first; !step.complete; calls += 1) step = lexer.lex(long, 0);
    expect(calls).toBeGreaterThan(5);
    expect(shape(lexer.lex(long).tokens)).toEqual(shape(full(long)));
    // The renderer shows the blocks lexed so far and finishes on later calls.
    const answer = long.slice(0, 15_000);
    const renderer = new AnswerRenderer();
    const live = settings({ streaming: true });
    let result = renderer.render(answer, live, 0);
    expect(result.complete).toBe(false);
    for (let n = 0; !result.complete && n < 10_000; n += 1) result = renderer.render(answer, live, 0);
    expect(result.blocks).toEqual(new AnswerRenderer().render(answer, settings({ streaming: true })).blocks);
  });

  describe("quick forms of marked's inline expressions", () => {
    // WebKit runs marked's link and skip expressions in its interpreter (about 0.1 to 1 ms a link)
    // and tries the URL expression at every position of the text; the quick forms must find
    // exactly what marked's own find.
    const inline = Lexer.rules.inline.gfm;
    const alphabet = ['[', ']', '(', ')', '!', '\\', '`', '<', '>', ' ', '\n', '"', "'", 'a', 'b', '@', ':', '/', '.', '*', 'w'];
    let seed = 7;
    const next = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % n;
    };
    const some = (max: number) => Array.from({ length: next(max + 1) }, () => alphabet[next(alphabet.length)]).join('');
    const groups = (m: RegExpExecArray | null) => (m ? [m.index, ...m] : null);

    it('finds the links of marked\'s link expression', () => {
      const quick = new PlainLinkFirst(inline.link);
      const cases = ['[a](b)', '![a](b)', '[](x)', '[a]()', '[a](<b>)', '[a](b "t")', '[a](b(c))', '[a](b )', '[a`b`](c)', '[a\\]](b)', '[[a]](b)'];
      for (let i = 0; i < 20_000; i += 1) cases.push(`${next(2) ? '!' : ''}[${some(5)}](${some(6)})${some(3)}`, `[${some(16)}`);
      for (const text of cases) expect(groups(quick.exec(text)), JSON.stringify(text)).toEqual(groups(inline.link.exec(text)));
    });

    it("finds each match of marked's skip expression, in order", () => {
      const quick = new QuickSkip(inline.blockSkip);
      const all = (re: RegExp, text: string) => {
        const found = [];
        re.lastIndex = 0;
        for (let m = re.exec(text); m; m = re.exec(text)) found.push(groups(m));
        return found;
      };
      const cases = ['a [b](c) `d` <e> f', '``a`` `b` ```', '[a `]` b](c)', '[a](b(c)d) [e](f\\)g)', '< a> <b', '`a``b`'];
      for (let i = 0; i < 10_000; i += 1) cases.push(some(30), `x [${some(4)}](${some(5)}) \`${some(3)}\` <${some(3)}>${some(6)}`);
      for (const text of cases) expect(all(quick, text), JSON.stringify(text)).toEqual(all(inline.blockSkip, text));
    });

    it("finds the URLs of marked's URL expression", () => {
      const quick = new AtStart(inline.url);
      const cases = ['www.example.org/a', 'https://a.b/c', 'HTTP://x', 'ftp://y z', 'mailto:a@b.cd', 'xmpp:a@b.cd/e', 'a.b+c@d-e.fg', 'word www.x.y'];
      for (let i = 0; i < 10_000; i += 1) cases.push(some(12), `${['www.', 'http://', 'mailto:', 'a@', ''][next(5)]}${some(10)}`);
      for (const text of cases) expect(groups(quick.exec(text)), JSON.stringify(text)).toEqual(groups(inline.url.exec(text)));
    });

    it.each(['hr', 'html', 'blockquote', 'table'] as const)("finds what marked's %s rule finds at the start of a text", (rule) => {
      const marked = Lexer.rules.block.gfm[rule];
      const quick = new AtStart(marked);
      const starts = ['---', '***', '<div>', '<!-- c -->', '> q', '| a | b |\n|---|---|\n| 1 | 2 |', 'a | b\n-|-', '   > x', '<script>'];
      const cases: string[] = [];
      for (let i = 0; i < 5_000; i += 1) cases.push(`${starts[next(starts.length)]}${some(8)}\n${some(8)}`, `${some(3)}${starts[next(starts.length)]}`);
      for (const text of cases) expect(groups(quick.exec(text)), JSON.stringify(text)).toEqual(groups(marked.exec(text)));
    });

    it("lexes plain links and emphasis without marked's link and skip expressions, to marked's tokens", () => {
      const answer = Array.from(
        { length: 20 },
        (_, i) => `See **[page ${i}](https://example.org/${i})** and ![logo](https://example.org/${i}.png), *www.example.org* and more.`,
      ).join('\n\n');
      const exec = RegExp.prototype.exec;
      let slow = 0;
      const spy = vi.spyOn(RegExp.prototype, 'exec').mockImplementation(function (this: RegExp, text: string) {
        if (this.source === inline.link.source || this.source === inline.blockSkip.source) slow += 1;
        return exec.call(this, text);
      });
      let tokens;
      try {
        tokens = lexMarkdown(answer);
      } finally {
        spy.mockRestore();
      }
      expect(slow).toBe(0);
      expect(JSON.stringify(tokens)).toEqual(JSON.stringify(full(answer)));
    });
  });

  it('tries the setext-heading rule only on a paragraph with an underline', () => {
    // The rule walks the paragraph in WebKit's regular expression interpreter, 20 µs a character.
    const plain = Array.from({ length: 50 }, (_, i) => `Paragraph ${i}\nsecond line, - not a rule`).join('\n\n');
    expect(textsGiven('lheading', () => new IncrementalLexer().lex(plain))).toEqual([]);
    const headed = `${plain}\n\nTitle\n===\n\nText\n---\n`;
    expect(textsGiven('lheading', () => new IncrementalLexer().lex(headed)).length).toBeGreaterThan(0);
    const tokens = new IncrementalLexer().lex(headed).tokens;
    expect(shape(tokens)).toEqual(shape(full(headed)));
    expect(tokens.filter((t) => t.type === 'heading').map((t) => t.raw.trim())).toEqual(['Title\n===', 'Text\n---']);
  });

  it('lexes only the tail of a long growing answer', () => {
    const lexer = new IncrementalLexer();
    const long = Array.from({ length: 2000 }, (_, i) => `Paragraph ${i} with some *text*.`).join('\n\n');
    lexer.lex(long);
    lexer.lex(`${long} More`);
    expect(lexer.lastLexedLength).toBeLessThan(50);
  });
});
