// How a managed title request gets a service access token. The account module registers it
// here, apart from the title requests, which a page loads only once it sends a question.
export type AccessTokenSource = (baseUrl: string) => Promise<string | null>;

let source: AccessTokenSource | null = null;

export function setTitleTokenSource(next: AccessTokenSource | null): void {
  source = next;
}

export const titleTokenSource = (): AccessTokenSource | null => source;
