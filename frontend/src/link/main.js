import { createApp } from 'vue'
import '../shared/base.css'
import './link.css'
import LinkApp from './LinkApp.vue'

createApp(LinkApp).mount('#app')
