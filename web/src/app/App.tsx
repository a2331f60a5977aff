import { isControllerWindow } from '../bridge';
import { ChatWindow } from './chat/ChatWindow';
import { ControllerWindow } from './ControllerWindow';

export default function App() {
  return isControllerWindow() ? <ControllerWindow /> : <ChatWindow />;
}
