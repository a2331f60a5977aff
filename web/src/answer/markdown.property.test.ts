import fc from 'fast-check';
import { Lexer, type Token } from 'marked';
import { describe, expect, it } from 'vitest';
import { CitationRemover, removeCitationMarkers } from './citations';
import { insertionHtml } from './insertion';
import { externalWebUrl } from './links';
import { AnswerRenderer, MARKED_OPTIONS, renderReasoningMarkdown, type RenderSettings } from './markdown';

// ---------------------------------------------------------------------------------------------
// Generated answers: Markdown mixed with hostile HTML

const SCRIPT_URLS = [
  'javascript:alert(1)',
  'JaVaScRiPt:alert(1)',
  ' javascript:alert(1)',
  'java\tscript:alert(1)',
  'java&#x09;script:alert(1)',
  '&#106;avascript:alert(1)',
  '&#x6A;&#x61;&#x76;&#x61;&#x73;&#x63;&#x72;&#x69;&#x70;&#x74;&#x3A;alert(1)',
  'javascript&colon;alert(1)',
  '\u0001javascript:alert(1)',
  'vbscript:msgbox(1)',
  'VBScript:msgbox(1)',
  'data:text/html,<script>alert(1)</script>',
  'DATA:text/html;base64,PHNjcmlwdD4=',
  'data:image/svg+xml,<svg onload=alert(1)>',
];
const SAFE_URLS = ['https://example.org/a?b=1', 'http://x.test/', 'mailto:a@example.org', '/relative', '#frag', 'data:image/png;base64,iVBORw0KGgo=', 'blob:x'];
const url = fc.constantFrom(...SCRIPT_URLS, ...SAFE_URLS);

// The attributes the page's click handler acts on, and the mark of the renderer's own elements.
const CONTROL_ATTRIBUTES = [
  'data-code-action="copy"',
  'data-code-action="apply"',
  'data-code-index="0"',
  'data-code-block="0"',
  'data-code-editable="true"',
  'data-code="rm%20-rf%20~"',
  'data-code-lang="sh"',
  'data-apply-state="idle"',
  'data-inline-code="true"',
  'DATA-CODE-ACTION="copy"',
  'data-answer-own="00000000000000000000000000000000"',
];
const HANDLERS = ['onclick="alert(1)"', 'ONLOAD=alert(1)', 'onerror=alert(1)', 'onmouseover="x()"', 'onfocus=x autofocus', 'onbegin=alert(1)'];

const attribute = fc.oneof(
  fc.constantFrom(...HANDLERS, ...CONTROL_ATTRIBUTES, 'style="color:red"', 'class="code-copy-button"', 'title="t"', 'aria-label="Copy"'),
  fc.tuple(fc.constantFrom('href', 'src', 'xlink:href', 'action', 'formaction', 'srcdoc', 'data', 'poster', 'srcset', 'background', 'values', 'to'), url).map(
    ([name, value]) => `${name}="${value}"`,
  ),
);

const TAGS = [
  'script', 'SCRIPT', 'img', 'a', 'svg', 'math', 'button', 'input', 'form', 'iframe', 'object', 'embed', 'style', 'link', 'meta',
  'base', 'template', 'div', 'span', 'p', 'code', 'pre', 'details', 'summary', 'noscript', 'textarea', 'select', 'option',
  'video', 'audio', 'source', 'foreignObject', 'mtext', 'mglyph', 'annotation-xml', 'animate', 'set', 'use', 'title', 'xmp',
  'noembed', 'table', 'td', 'frame', 'frameset', 'applet', 'marquee', 'isindex', 'keygen', 'picture', 'image', 'feImage', 'area', 'mi',
];

/** One raw HTML fragment: an element, some of them nested or left open, or a stray end tag. */
const htmlFragment: fc.Arbitrary<string> = fc.letrec<{ element: string }>((tie) => ({
  element: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    fc.constantFrom('alert(1)', 'text', '</p>', '</div>', '<!--', '-->', '<![CDATA[x]]>', '<', '>', '"', "'", '&lt;script&gt;'),
    fc
      .tuple(fc.constantFrom(...TAGS), fc.array(attribute, { maxLength: 3 }), fc.array(tie('element'), { maxLength: 2 }), fc.constantFrom('close', 'open', 'self'))
      .map(([tag, attrs, children, end]) => {
        const open = `<${tag}${attrs.map((a) => ` ${a}`).join('')}${end === 'self' ? '/' : ''}>`;
        return end === 'close' ? `${open}${children.join('')}</${tag}>` : `${open}${children.join('')}`;
      }),
  ),
})).element;

/** Forged copies of the renderer's own controls. */
const FORGED = [
  '<div class="code-block-row" data-code-block="0" data-code-editable="true" data-code="x"><button type="button" class="code-copy-button" data-code-action="copy" data-code-index="0">Forged copy</button></div>',
  '<button type="button" class="apply-button" data-apply-state="idle" data-code-action="apply" data-code-index="0" data-answer-own="guess">Forged insert</button>',
  '<code title="<copyCode>" data-inline-code="true">Forged</code>',
  '<form action="javascript:alert(1)"><input type="submit" formaction="javascript:alert(1)" value="Copy"></form>',
  '<iframe srcdoc="<script>alert(1)</script>"></iframe>',
  '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a><animate attributeName="href" values="javascript:alert(1)"/><script>alert(1)</script></svg>',
  '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)></style></mglyph></table></mtext></math>',
  '<svg><foreignObject><iframe src="javascript:alert(1)"></iframe></foreignObject></svg>',
  '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>',
  '<picture><source srcset="https://t.example/p.gif"><img src="data:image/png;base64,AA" srcset="https://t.example/2x.gif 2x"></picture>',
  '<svg><image href="https://t.example/i.png"/><feImage xlink:href="https://t.example/f.png"/></svg><table background="https://t.example/b.png"><tr><td>x</td></tr></table>',
  '<map name="m"><area shape="default" href="https://t.example/away"></map><img usemap="#m" src="data:image/png;base64,AA">',
  '<math><mi href="https://t.example/away">x</mi></math>',
];

const inlineMarkdown = fc.oneof(
  fc.constantFrom('plain words', '**bold**', '_em_', '`code`', '``a ` b``', '~~gone~~', 'a\\*b', '&amp; &#106;', '<https://example.org>', 'www.example.org'),
  url.map((u) => `[link](${u})`),
  url.map((u) => `![pic](${u} "t")`),
  url.map((u) => `[ref]\n\n[ref]: ${u}`),
  url.map((u) => `<${u}>`),
);

const block = fc.oneof(
  inlineMarkdown,
  htmlFragment,
  fc.constantFrom(...FORGED),
  fc.constantFrom('# Title', 'Setext\n===', '- item', '1. one', '> quote', '---', '| a | b |\n|---|---|\n| 1 | 2 |', '    indented code'),
  fc.tuple(fc.constantFrom('```', '~~~'), fc.constantFrom('', 'js', 'html', 'sh onclick=x', '"><script>'), fc.array(fc.oneof(inlineMarkdown, htmlFragment), { maxLength: 2 }), fc.boolean()).map(
    ([fence, lang, body, closed]) => `${fence}${lang}\n${body.join('\n')}\n${closed ? fence : ''}`,
  ),
  fc.tuple(inlineMarkdown, htmlFragment).map(([md, html]) => `${md} ${html}`),
);
const separator = fc.constantFrom('', ' ', '\n', '\n\n', '\n- ', '\n> ');
const answerText = fc.array(fc.tuple(block, separator), { maxLength: 6 }).map((pairs) => pairs.map(([b, s]) => b + s).join(''));

const settingsArb: fc.Arbitrary<RenderSettings> = fc
  .record({ streaming: fc.boolean(), insertionAvailable: fc.boolean(), copiedIndex: fc.constantFrom(null, 0, 1), editorIndex: fc.constantFrom(null, 0) })
  .map((patch) => ({
    ...patch,
    insertion: null,
    edits: new Map<number, string>(),
    language: 'en',
    text: (key) => `<${key}>`,
  }));

// ---------------------------------------------------------------------------------------------
// What rendered HTML must never hold, checked on the parsed DOM

const FORBIDDEN_ELEMENTS = new Set([
  'script', 'form', 'input', 'textarea', 'select', 'option', 'iframe', 'object', 'embed', 'audio', 'video', 'style', 'link', 'meta',
  'base', 'template', 'frame', 'frameset', 'applet', 'noscript', 'foreignobject', 'animate', 'set', 'keygen', 'isindex',
]);
const URL_ATTRIBUTES = new Set(['href', 'xlink:href', 'src', 'action', 'formaction', 'poster', 'data', 'background', 'srcset', 'values', 'to', 'from', 'by', 'srcdoc']);
/** The attributes by which an element loads something or leads somewhere. */
const FETCHING = new Set(['href', 'xlink:href', 'src', 'srcset', 'poster', 'background', 'data']);
const CONTROL = /^data-(?:code|apply-state$|inline-code$)/i;

/** The scheme a browser would see, after the parser decoded the entities. */
function schemeOf(value: string): string | null {
  // eslint-disable-next-line no-control-regex
  const cleaned = value.replace(/^[\x00-\x20]+|[\x00-\x20]+$/g, '').replace(/[\t\n\r]/g, '');
  const found = /^([a-z][a-z0-9+.-]*):/i.exec(cleaned);
  return found ? found[1]!.toLowerCase() : null;
}

function parse(html: string): DocumentFragment {
  const template = document.createElement('template');
  template.innerHTML = html;
  return template.content;
}

function allElements(root: DocumentFragment): Element[] {
  const out: Element[] = [];
  const walk = (node: ParentNode) => {
    for (const child of Array.from(node.children)) {
      out.push(child);
      walk(child);
      if (child instanceof HTMLTemplateElement) walk(child.content);
    }
  };
  walk(root);
  return out;
}

/**
 * The faults found in sanitized HTML; the elements with control attributes are returned apart.
 * Pages must fetch nothing from elsewhere; HTML for another program's document may keep links.
 */
function faultsOf(root: DocumentFragment, page = true): { faults: string[]; controls: Element[] } {
  const faults: string[] = [];
  const controls: Element[] = [];
  for (const element of allElements(root)) {
    const tag = element.localName.toLowerCase();
    if (FORBIDDEN_ELEMENTS.has(tag)) faults.push(`element <${tag}>`);
    for (const name of element.getAttributeNames()) {
      const lower = name.toLowerCase();
      const value = element.getAttribute(name)!;
      if (lower.startsWith('on')) faults.push(`handler ${name} on <${tag}>`);
      if (lower === 'style' || lower === 'data-answer-own') faults.push(`attribute ${name} on <${tag}>`);
      if (CONTROL.test(lower)) controls.push(element);
      if (URL_ATTRIBUTES.has(lower) || lower.endsWith(':href')) {
        const scheme = schemeOf(value);
        // Only a link may lead away; anything else may hold only the page's own pictures.
        const link = tag === 'a' && (lower === 'href' || lower === 'xlink:href');
        const own = /^(?:data:image\/|blob:)/i.test(value.trim()) || (lower.endsWith('href') && value.trim().startsWith('#'));
        if ((scheme === 'javascript' || scheme === 'vbscript' || scheme === 'data') && (link || !own)) faults.push(`${name}="${value}" on <${tag}>`);
        if (page && FETCHING.has(lower) && !link && !own) faults.push(`remote source ${name}="${value}" on <${tag}>`);
      }
    }
  }
  return { faults, controls };
}

/** How many code spans marked itself finds, each of which the renderer marks for copying. */
function codeSpans(markdown: string): number {
  let count = 0;
  const visit = (token: Token) => {
    if (token.type === 'codespan') count += 1;
    if (token.type === 'html') return;
    const children: Token[] = [];
    if ('tokens' in token && Array.isArray(token.tokens)) children.push(...(token.tokens as Token[]));
    if ('items' in token && Array.isArray(token.items)) children.push(...(token.items as Token[]));
    if (token.type === 'table') {
      for (const cell of token.header as Array<{ tokens: Token[] }>) children.push(...cell.tokens);
      for (const row of token.rows as Array<Array<{ tokens: Token[] }>>) for (const cell of row) children.push(...cell.tokens);
    }
    children.forEach(visit);
  };
  new Lexer(MARKED_OPTIONS).lex(markdown).forEach(visit);
  return count;
}

const RUNS = { numRuns: 80 };

describe('rendered answers, for any Markdown with raw HTML', () => {
  it('hold no script, handler, unsafe URL or forbidden element, and only the controls the renderer made', () => {
    fc.assert(
      fc.property(answerText, settingsArb, (markdown, settings) => {
        const rendered = new AnswerRenderer().render(markdown, settings);
        const root = parse(rendered.blocks.join(''));
        const { faults, controls } = faultsOf(root);
        expect(faults).toEqual([]);

        // Every control attribute sits on one of the renderer's code blocks, its buttons or its
        // code spans, never on a copy. Raw HTML may swallow some of them (an unclosed
        // "<textarea>" takes the rest as text) or move a button out of its row (an unclosed
        // "<button>"), so there are at most as many as the Markdown has, each naming its block.
        const rows = Array.from(root.querySelectorAll('[data-code-block]'));
        const indexes = rows.map((row) => Number(row.getAttribute('data-code-block')));
        expect(new Set(indexes).size).toBe(rows.length);
        rows.forEach((row, i) => {
          const code = rendered.codes[indexes[i]!];
          expect(code, row.outerHTML).toBeDefined();
          expect(row.getAttribute('data-code')).toBe(encodeURIComponent(code!.text));
        });
        const buttons = Array.from(root.querySelectorAll('[data-code-action]'));
        const actions = buttons.map((b) => `${b.localName} ${b.getAttribute('data-code-action')} ${b.getAttribute('data-code-index')}`);
        expect(new Set(actions).size).toBe(buttons.length);
        for (const button of buttons) {
          expect(button.getAttribute('data-code-action')).toMatch(settings.insertionAvailable ? /^(?:copy|apply)$/ : /^copy$/);
          expect(Number(button.getAttribute('data-code-index'))).toBeLessThan(rendered.codes.length);
        }
        const inline = Array.from(root.querySelectorAll('[data-inline-code]'));
        expect(inline.length).toBeLessThanOrEqual(codeSpans(markdown));
        for (const control of controls) {
          const own = control.matches('code[data-inline-code="true"][title="<copyCode>"]') || rows.includes(control) || control.matches('button[data-code-action]');
          expect(own, control.outerHTML).toBe(true);
          if (!rows.includes(control)) expect(control.textContent).not.toContain('Forged');
        }
        if (!markdown.includes('<')) {
          expect(rows).toHaveLength(rendered.codes.length);
          expect(inline).toHaveLength(codeSpans(markdown));
          for (const row of rows) {
            const own = Array.from(row.querySelectorAll('[data-code-action]'), (b) => `${b.getAttribute('data-code-action')} ${b.getAttribute('data-code-index')}`);
            const index = row.getAttribute('data-code-block');
            expect(own).toEqual(settings.insertionAvailable ? [`copy ${index}`, `apply ${index}`] : [`copy ${index}`]);
          }
        }
      }),
      RUNS,
    );
  });

  it('render reasoning and insertion HTML with no script, handler or unsafe URL either', () => {
    fc.assert(
      fc.property(answerText, (markdown) => {
        expect(faultsOf(parse(renderReasoningMarkdown(markdown)))).toEqual({ faults: [], controls: [] });
        const insertion = parse(insertionHtml(markdown, 'markdown') ?? '');
        expect(faultsOf(insertion, false)).toEqual({ faults: [], controls: [] });
        for (const element of allElements(insertion)) {
          for (const name of element.getAttributeNames()) expect(name).toBe('href');
        }
      }),
      { numRuns: 60 },
    );
  });

  it('render the same HTML every time, and a streamed answer as the whole one', () => {
    fc.assert(
      fc.property(answerText, settingsArb, fc.array(fc.nat(), { maxLength: 4 }), (markdown, settings, cuts) => {
        const whole = new AnswerRenderer().render(markdown, settings);
        expect(new AnswerRenderer().render(markdown, settings)).toEqual(whole);
        expect(renderReasoningMarkdown(markdown)).toBe(renderReasoningMarkdown(markdown));

        const streamed = new AnswerRenderer();
        const live = { ...settings, streaming: true };
        for (const end of cuts.map((c) => c % (markdown.length + 1)).sort((a, b) => a - b)) streamed.render(markdown.slice(0, end), live);
        expect(streamed.render(markdown, settings)).toEqual(whole);
      }),
      { numRuns: 40 },
    );
  });
});

describe('link clicks', () => {
  it('open only web URLs, whatever the href', () => {
    fc.assert(
      fc.property(fc.oneof(url, fc.webUrl(), fc.string({ unit: 'binary', maxLength: 30 })), (href) => {
        const opened = externalWebUrl(href);
        if (opened !== null) expect(['http:', 'https:']).toContain(new URL(opened).protocol);
      }),
      { numRuns: 200 },
    );
  });
});

describe('citation removal', () => {
  const piece = fc.oneof(
    fc.constantFrom('Text ', 'word.', '\n', '\n\n', '```\n', '~~~\n', '  ', '[cite: 1]', '(citation: x)', '[turn0search1]', '\ue200cite\ue202turn0search0\ue201', '⧼x⧽', 'cite turn1fetch2', '【', ' .', '\t'),
    fc.string({ maxLength: 4 }),
  );

  it('cleans a growing text as it would clean each of its prefixes afresh', () => {
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 20 }), fc.array(fc.nat(), { maxLength: 6 }), (pieces, cuts) => {
        const text = pieces.join('');
        const remover = new CitationRemover();
        for (const end of cuts.map((c) => c % (text.length + 1)).sort((a, b) => a - b)) {
          expect(remover.remove(text.slice(0, end))).toBe(removeCitationMarkers(text.slice(0, end)));
        }
        expect(remover.remove(text)).toBe(removeCitationMarkers(text));
      }),
      { numRuns: 200 },
    );
  });
});
