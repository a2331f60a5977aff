// One forward pass over an XML part: tags and text runs are reported in document order, so
// every extractor over it runs in time linear in the part's length, whatever its nesting.

export interface XmlHandler {
  /** A start tag; the whole tag is `xml.slice(from, to)`, cut only by a handler that reads attributes. */
  start(name: string, selfClosing: boolean, from: number, to: number): void;
  end(name: string): void;
  /** Character data with references already decoded. */
  text(value: string): void;
  /** Whether character data is wanted at this point; it is not even cut out otherwise. */
  wantsText?(): boolean;
}

const REFERENCE = /&(?:#[xX]([0-9a-fA-F]{1,8})|#([0-9]{1,9})|(amp|lt|gt|quot|apos));/g;
const NAMED: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** Decodes character references and the five predefined entities, each once. */
export function decodeXmlEntities(raw: string): string {
  if (!raw.includes('&')) return raw;
  return raw.replace(REFERENCE, (whole, hex: string | undefined, dec: string | undefined, name: string | undefined) => {
    if (name) return NAMED[name]!;
    const code = hex !== undefined ? parseInt(hex, 16) : parseInt(dec!, 10);
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
  });
}

function nameEnd(xml: string, from: number, limit: number): number {
  let i = from;
  while (i < limit) {
    const c = xml.charCodeAt(i);
    // whitespace, "/" and ">" end a name
    if (c === 32 || c === 9 || c === 10 || c === 13 || c === 47 || c === 62) break;
    i += 1;
  }
  return i;
}

export function scanXml(xml: string, handler: XmlHandler): void {
  const length = xml.length;
  let at = 0;
  while (at < length) {
    const open = xml.indexOf('<', at);
    const textEnd = open < 0 ? length : open;
    if (textEnd > at && (!handler.wantsText || handler.wantsText())) handler.text(decodeXmlEntities(xml.slice(at, textEnd)));
    if (open < 0) return;
    const first = xml.charCodeAt(open + 1);
    if (first === 33 && xml.startsWith('<!--', open)) {
      const close = xml.indexOf('-->', open + 4);
      if (close < 0) return;
      at = close + 3;
      continue;
    }
    if (first === 33 && xml.startsWith('<![CDATA[', open)) {
      const close = xml.indexOf(']]>', open + 9);
      if (close < 0) return;
      if (!handler.wantsText || handler.wantsText()) handler.text(xml.slice(open + 9, close));
      at = close + 3;
      continue;
    }
    const close = xml.indexOf('>', open + 1);
    if (close < 0) return;
    at = close + 1;
    if (first === 63 || first === 33) continue; // "<?" and "<!": declarations carry no text
    if (first === 47) {
      handler.end(xml.slice(open + 2, nameEnd(xml, open + 2, close)));
      continue;
    }
    const selfClosing = xml.charCodeAt(close - 1) === 47;
    handler.start(xml.slice(open + 1, nameEnd(xml, open + 1, close)), selfClosing, open, close + 1);
  }
}

/**
 * Collects the text of the outermost elements of one name set: a nested element of a listed
 * name is part of the outer one's content, and an element that is never closed yields nothing.
 */
export class ElementText {
  private open: string | null = null;
  private depth = 0;
  private pieces: string[] = [];

  constructor(
    private readonly names: ReadonlySet<string>,
    private readonly done: (text: string) => void,
  ) {}

  get inside(): boolean {
    return this.open !== null;
  }

  start(name: string, selfClosing: boolean): void {
    if (selfClosing) return;
    if (this.open === null) {
      if (this.names.has(name)) {
        this.open = name;
        this.depth = 1;
        this.pieces = [];
      }
    } else if (name === this.open) {
      this.depth += 1;
    }
  }

  end(name: string): void {
    if (this.open === null || name !== this.open) return;
    this.depth -= 1;
    if (this.depth === 0) {
      this.open = null;
      const text = this.pieces.join('');
      this.pieces = [];
      this.done(text);
    }
  }

  text(value: string): void {
    if (this.open !== null) this.pieces.push(value);
  }

  /** Forgets an element left open. */
  reset(): void {
    this.open = null;
    this.depth = 0;
    this.pieces = [];
  }
}

/** The value of one attribute of a start tag, or null. */
const attributePatterns = new Map<string, RegExp>();

export function attributeOf(tag: string, attribute: string): string | null {
  let pattern = attributePatterns.get(attribute);
  if (!pattern) {
    pattern = new RegExp(`\\s${attribute}\\s*=\\s*(?:"([^"]*)"|'([^']*)')`);
    attributePatterns.set(attribute, pattern);
  }
  const match = pattern.exec(tag);
  return match ? decodeXmlEntities(match[1] ?? match[2] ?? '') : null;
}
