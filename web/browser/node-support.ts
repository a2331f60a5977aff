// What the browser tests run on the Node side: the HTTP transport behind the fake host's
// binding and the loopback servers. Bundled by run.mjs for Node.
export { NodeHttpTransport } from '../test-support/nodeHttp';
export { byteOffset, gate, piecesAt, sse, streamReply } from '../test-support/loopback';
export { TEST_SECRETS } from '../test-support/secrets';
export { chatEvents, startProviderServer, startSearchServer, startServiceServer } from '../test-support/servers';
