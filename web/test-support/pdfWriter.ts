// A small PDF writer for tests and benchmarks: pages of text in a standard font, or "scanned"
// pages that only paint shapes, with a correct cross-reference table.

export interface PdfPageSpec {
  /** Drawn as one line of Helvetica; absent for a page without a text layer. */
  text?: string;
  /** Page size in points; US Letter by default, wider for a long line (pdf.js leaves out text beyond the page). */
  width?: number;
  height?: number;
}

const escapeText = (text: string) => text.replace(/[\\()]/g, (c) => `\\${c}`);

export function writePdf(pages: readonly PdfPageSpec[]): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => objects.push(body);
  add('<< /Type /Catalog /Pages 2 0 R >>');
  add(''); // the page tree, filled in once the pages are known
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>');
  const kids: number[] = [];
  for (const [index, page] of pages.entries()) {
    const width = page.width ?? Math.min(14_400, Math.max(612, 72 + (page.text?.length ?? 0) * 5));
    const height = page.height ?? 792;
    const content =
      page.text !== undefined
        ? `BT /F1 5 Tf 36 ${height - 48} Td (${escapeText(page.text)}) Tj ET`
        : `0.${(index % 8) + 1} g ${width / 8} ${height / 8} ${width / 2} ${height / 2} re f 0 0 1 rg 20 20 40 40 re f`;
    add(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    add(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length} 0 R >>`,
    );
    kids.push(objects.length);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  for (const [index, body] of objects.entries()) {
    offsets.push(out.length);
    out += `${index + 1} 0 obj\n${body}\nendobj\n`;
  }
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  // Latin-1 in, one byte per character out.
  return Uint8Array.from(out, (c) => c.charCodeAt(0) & 0xff);
}
